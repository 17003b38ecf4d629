// One recorder of messages and platform calls, and one check of what it recorded against an expected
// sequence, after the manner of Wine's user32 message tests (ok_sequence in dlls/user32/tests/msg.c).
//
// A test's recording procedures and import hooks append entries: a message its procedure was handed
// (Sent), posted (Posted) or handed to DefWindowProcA (Default), or a platform call told by a short text
// (Call: "SetCursor null", "LoadLibraryA PASSWORD.CPL"). An expected sequence is a static table of
// entries ended by { 0 }; the flags say which parameters matter and which entries may be missing
// (Optional). CHECK_SEQUENCE walks both together and, on a mismatch, prints them side by side.
#pragma once
#include <windows.h>

namespace sequence {

enum : unsigned {
    Sent = 0x001,      // a message the procedure under test was handed
    Posted = 0x002,    // a PostMessageA call (the result is whether it was posted)
    Default = 0x004,   // a message handed to DefWindowProcA, logged when that returns, with its answer
    Call = 0x008,      // a platform call or an observation, told by its text alone
    WParam = 0x010,    // wParam matters
    LParam = 0x020,    // lParam matters
    Result = 0x040,    // the result matters
    Optional = 0x080,  // may be missing from the record
};
const unsigned KindFlags = Sent | Posted | Default | Call;

// The members' initialisers let a table end with { 0 } and leave out what does not matter.
struct Entry {
    UINT message = 0;
    unsigned flags = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    LRESULT result = 0;
    const char* text = nullptr;  // a call's text; for a message, the name of its window where that matters
};

// Names the window in the record and in the printout ("saver", "holder"); unnamed windows show as numbers.
void NameWindow(HWND window, const char* name);
void ForgetWindowNames();

// Only the messages the filter accepts are recorded (null: all); calls are always recorded.
typedef bool (*MessageFilter)(unsigned kind, HWND window, UINT message);
void SetFilter(MessageFilter filter);

void Clear();
// Returns the entry's place in the record (-1 when it was left out or did not fit).
int Record(UINT message, unsigned kind, HWND window, WPARAM wParam, LPARAM lParam, LRESULT result);
// Sets the result of a recorded entry: a procedure records a message when it gets it and its answer on return.
void SetResult(int index, LRESULT result);
void RecordCall(const char* format, ...);

// What has been recorded, for the checks a sequence does not express.
int Count();
// The last entry of this kind for the window, message and wParam, or null.
const Entry* Find(unsigned kind, HWND window, UINT message, WPARAM wParam);
HWND WindowOf(const Entry* entry);
// How often a call with exactly this text was recorded.
int CountCalls(const char* text);

// Compares the record with the expected sequence; on a mismatch records a failure at file:line and prints
// both. true when they agree.
bool Check(const Entry* expected, const char* context, const char* file, int line);

// One row of Check's printout: the places of an expected and a recorded entry (-1: none on this row),
// and whether the row is a mismatch (a missing optional entry is none).
struct Row {
    int expected;
    int seen;
    bool differs;
};
// The record and the expected sequence lined up as Check compares and prints them; returns the number of
// rows (at most capacity), and in *agree whether the two agree (a record that overflowed never does).
int LineUp(const Entry* expected, Row* rows, int capacity, bool* agree);

const char* MessageName(UINT message);

}  // namespace sequence

#define CHECK_SEQUENCE(expected, context) sequence::Check((expected), (context), __FILE__, __LINE__)
