# Short fuzz runs as native tests, included from tests/unit: only when a clang++ that links libFuzzer is there.
# The fuzzers are built by clang in a sub-build (tests/fuzz/CMakeLists.txt), whatever the native compiler is.
set(VOLANT_FUZZ_SECONDS 30 CACHE STRING "how long each fuzz target runs as a native test; 0 leaves the runs out")

find_program(VOLANT_FUZZ_CXX NAMES clang++ clang++-14)
set(VOLANT_FUZZ_FOUND FALSE)
if(VOLANT_FUZZ_SECONDS GREATER 0 AND VOLANT_FUZZ_CXX)
  set(probe_dir ${CMAKE_BINARY_DIR}/fuzz-probe)
  file(WRITE ${probe_dir}/probe.cpp
    "#include <cstddef>\n#include <cstdint>\n"
    "extern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n")
  execute_process(
    COMMAND ${VOLANT_FUZZ_CXX} -fsanitize=fuzzer,address,undefined ${probe_dir}/probe.cpp -o ${probe_dir}/probe
    RESULT_VARIABLE probe_result OUTPUT_QUIET ERROR_QUIET)
  if(probe_result EQUAL 0)
    set(VOLANT_FUZZ_FOUND TRUE)
  endif()
endif()

if(NOT VOLANT_FUZZ_FOUND)
  message(STATUS "No short fuzz runs: VOLANT_FUZZ_SECONDS is 0 or no clang++ links libFuzzer (tests/fuzz/README.md)")
else()
  include(ExternalProject)
  set(fuzz_build_dir ${CMAKE_BINARY_DIR}/fuzz)
  ExternalProject_Add(volant_fuzzers
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/tests/fuzz
    BINARY_DIR ${fuzz_build_dir}
    CMAKE_GENERATOR ${CMAKE_GENERATOR}
    CMAKE_ARGS -DCMAKE_CXX_COMPILER=${VOLANT_FUZZ_CXX} -DVOLANT_WERROR=${VOLANT_WERROR}
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${fuzz_build_dir}/command_line_fuzz ${fuzz_build_dir}/speed_rules_fuzz
    INSTALL_COMMAND ""
    TEST_COMMAND "")

  # New inputs go to a corpus folder in the build; the committed seeds are only read.
  foreach(target command_line speed_rules)
    set(work_corpus ${fuzz_build_dir}/corpus/${target})
    set(artifacts ${fuzz_build_dir}/artifacts/${target})
    file(MAKE_DIRECTORY ${work_corpus} ${artifacts})
    add_test(NAME fuzz.${target}
      COMMAND ${fuzz_build_dir}/${target}_fuzz -max_total_time=${VOLANT_FUZZ_SECONDS} -timeout=10
              -print_final_stats=1 -artifact_prefix=${artifacts}/
              ${work_corpus} ${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/${target})
    set_tests_properties(fuzz.${target} PROPERTIES TIMEOUT 300 LABELS fuzz)
  endforeach()
endif()
