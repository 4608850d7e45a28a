// Two-result adapters over the Modelica library's external functions.
#include "dsblock5.h"

extern "C" {

// Turns library calls that report through output pointers into functions that return their results
// by value. The locals handed to the library start at zero or empty text, and text pointers are
// passed on without a copy.
ReadLineResult ReadLineRecord(const char* fileName, int lineNumber) {
  ReadLineResult result = {"", 0};
  int endOfFile = 0;
  result.line = ModelicaInternal_readLine(fileName, lineNumber, &endOfFile);
  result.endOfFile = endOfFile;
  return result;
}

GetenvResult GetenvRecord(const char* name, int convertToSlash) {
  GetenvResult result = {"", 0};
  FunctionStackEntry entry = {"ModelicaInternal_getenv", FunctionStack};
  // The entry lives in this frame, so it must be unlinked before the return or FunctionStack would
  // point at a dead local.
  FunctionStack = &entry;
  int exists = 0;
  result.content = ModelicaInternal_getenv(name, convertToSlash, &exists);
  result.exists = exists;
  FunctionStack = entry.next;
  return result;
}

// nNames sizes the array and tells the library how many slots to fill, so it has to match the
// directory's entry count.
StringArray ReadDirectoryArray(const char* directory, int nNames) {
  StringArray names;
  StringArrayAlloc(&names, 1, nNames);
  StringFill(&names, &names, const_cast<char*>(""));
  // Taken after the array is allocated, so the array lies outside the span that PopMark ends.
  const BufferMark mark = PushMark();
  ModelicaInternal_readDirectory(directory, nNames, const_cast<const char**>(names.data));
  PopMark(mark);
  return names;
}

// For "42;" from index 1 this gives number 42 and nextIndex 3, the position after the token.
ScanIntegerResult ScanIntegerRecord(const char* text, int startIndex, int unsignedNumber) {
  ScanIntegerResult result = {0, 0};
  int next = 0;
  int number = 0;
  ModelicaStrings_scanInteger(text, startIndex, unsignedNumber, &next, &number);
  result.nextIndex = next;
  result.number = number;
  return result;
}

ScanRealResult ScanRealRecord(const char* text, int startIndex, int unsignedNumber) {
  ScanRealResult result = {0, 0};
  int next = 0;
  double number = 0;
  ModelicaStrings_scanReal(text, startIndex, unsignedNumber, &next, &number);
  result.nextIndex = next;
  result.number = number;
  return result;
}

ScanStringResult ScanStringRecord(const char* text, int startIndex) {
  ScanStringResult result = {0, ""};
  int next = 0;
  const char* value = "";
  ModelicaStrings_scanString(text, startIndex, &next, &value);
  result.nextIndex = next;
  result.text = value;
  return result;
}

// For "abc=1" from index 1 the text is "abc" and nextIndex is 4.
ScanStringResult ScanIdentifierRecord(const char* text, int startIndex) {
  ScanStringResult result = {0, ""};
  int next = 0;
  const char* value = "";
  ModelicaStrings_scanIdentifier(text, startIndex, &next, &value);
  result.nextIndex = next;
  result.text = value;
  return result;
}

}  // extern "C"
