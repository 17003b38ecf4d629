# The screen-saver behaviour as a process: ending on input, the hidden cursor, the password check and its
# pause, an input storm, the password set through /a, and the preview that input does not end.

# A PASSWORD.CPL that refuses every close without a dialog, for the storm.
e2e_module(e2e_refusing_password PASSWORD.CPL password_stub.cpp)
target_compile_definitions(e2e_refusing_password PRIVATE PASSWORD_STUB_ANSWER=0)

# Posts messages to the module's windows and reports where a thread has its keyboard focus.
add_executable(e2e_behaviour_probe behaviour_probe.cpp)
target_compile_options(e2e_behaviour_probe PRIVATE -Os)
target_link_libraries(e2e_behaviour_probe PRIVATE volant_warnings)
target_link_options(e2e_behaviour_probe PRIVATE -static -s -mconsole)
set_target_properties(e2e_behaviour_probe PROPERTIES OUTPUT_NAME behaviour_probe)

# Another program's window, opened while the saver runs, that logs the keys it receives.
add_executable(e2e_intruder intruder.cpp)
target_compile_options(e2e_intruder PRIVATE -Os)
target_link_libraries(e2e_intruder PRIVATE volant_warnings)
target_link_options(e2e_intruder PRIVATE -static -s -mconsole)
set_target_properties(e2e_intruder PROPERTIES OUTPUT_NAME intruder)

# behaviour_test(NAME FILE [classes...]): an e2e_test entry e2e_behaviour_NAME that also learns, through
# its environment, where the password stand-ins, the refusing stub, the probe and the intruder are.
function(behaviour_test name file)
  e2e_test(behaviour_${name} ${file} ${ARGN})
  set_property(TEST e2e_behaviour_${name} APPEND PROPERTY ENVIRONMENT
    "BEHAVIOUR_STANDIN_PASSWORD=$<TARGET_FILE:standin_password>"
    "BEHAVIOUR_STANDIN_MPR=$<TARGET_FILE:standin_mpr>"
    "BEHAVIOUR_REFUSING_PASSWORD=$<TARGET_FILE:e2e_refusing_password>"
    "BEHAVIOUR_PROBE=$<TARGET_FILE:e2e_behaviour_probe>"
    "BEHAVIOUR_INTRUDER=$<TARGET_FILE:e2e_intruder>")
endfunction()

behaviour_test(input_ends test_behaviour_input.py InputEndsTheSaver)
behaviour_test(input_does_not_end test_behaviour_input.py InputThatDoesNotEnd)
behaviour_test(cursor test_behaviour_cursor.py)
behaviour_test(password_check test_behaviour_password.py PasswordCheck)
behaviour_test(password_pause test_behaviour_password.py PauseAfterRefusal)
behaviour_test(password_focus test_behaviour_password.py FocusOnNoWindow)
behaviour_test(password_box_field test_behaviour_password_box.py FieldTellsNothing)
behaviour_test(password_box_shown test_behaviour_password_box.py BoxStaysShown)
behaviour_test(password_box_wait test_behaviour_password_box.py WaitAfterWrongPasswords)
behaviour_test(storm test_behaviour_storm.py)
behaviour_test(password_set test_behaviour_password_set.py)
behaviour_test(preview test_behaviour_preview.py)
behaviour_test(lock_second_start test_lock.py SecondStartWhileAsking)
behaviour_test(lock_dialog_left_alone test_lock.py CheckDialogLeftAlone)
behaviour_test(lock_dialog_typed_into test_lock.py CheckDialogTypedInto)
behaviour_test(lock_simultaneous_starts test_lock.py SimultaneousStarts)
behaviour_test(lock_preview_parents test_lock.py PreviewParents)
behaviour_test(owner_gone test_owner_gone.py OwnerGone)
behaviour_test(owner_hung test_owner_gone.py OwnerHung OwnerHangsWhenDisabled)
behaviour_test(front_keys test_front.py KeysReachTheSaver)
behaviour_test(front_password_box test_front.py PasswordBoxTakesThePassword)
behaviour_test(front_window_above test_front.py WindowAboveTheSaver)
behaviour_test(front_unarmed test_front.py UnarmedSaverLeavesTheFront)
behaviour_test(lock_hold_windows test_lock_hold.py WindowsOverTheSaver)
behaviour_test(lock_hold_raising test_lock_hold.py TopmostWindowRaisingItself)
behaviour_test(lock_hold_ways_out test_lock_hold.py WaysOutFromAnotherProgram)
behaviour_test(lock_hold_fight test_lock_hold.py FightingWindows)

# On two monitors, each layout in a Wine session of its own (tests/e2e/with-monitors starts an Xorg with
# the dummy driver): the saver covers both, input on the second ends it, the password guards it, a change
# of the layout is followed.
foreach(layout right left)
  add_test(NAME e2e_monitors_${layout}
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/with-monitors ${layout}
                   ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/test_monitors.py
                   --module $<TARGET_FILE:volant> --launcher $<TARGET_FILE:e2e_launcher>
                   --mpr-logger $<TARGET_FILE:e2e_mpr_logger> --password-stub $<TARGET_FILE:e2e_password_stub>
                   --out-dir ${CMAKE_CURRENT_BINARY_DIR}/out)
  set_tests_properties(e2e_monitors_${layout} PROPERTIES TIMEOUT 280)
  set_property(TEST e2e_monitors_${layout} PROPERTY ENVIRONMENT PYTHONDONTWRITEBYTECODE=1
    "BEHAVIOUR_REFUSING_PASSWORD=$<TARGET_FILE:e2e_refusing_password>"
    "BEHAVIOUR_STANDIN_PASSWORD=$<TARGET_FILE:standin_password>"
    "BEHAVIOUR_PROBE=$<TARGET_FILE:e2e_behaviour_probe>")
endforeach()

# The manifest in the built files (the module and the stand-ins), and the settings dialog at three DPIs.
e2e_test(dpi test_dpi.py)
set_property(TEST e2e_dpi APPEND PROPERTY ENVIRONMENT
  "BEHAVIOUR_STANDIN_PASSWORD=$<TARGET_FILE:standin_password>"
  "BEHAVIOUR_STANDIN_MPR=$<TARGET_FILE:standin_mpr>")
