// The unit's own message layer: printers of fixed-length texts with numbers
// and vectors, the error-text reporter, and the printer of the iteration
// variables of a nonlinear system. Texts are fixed-length fields (pointer and
// length; a NUL ends them early); trailing blanks are removed, keeping at
// least one character. Numbers are formatted in the process locale.
#ifndef MODELS_CALDORO_MESSAGE_LAYER_H
#define MODELS_CALDORO_MESSAGE_LAYER_H

#ifdef __cplusplus
extern "C" {
#endif

// Model messages: the text (at most 198 characters), or the text (at most
// 178) followed by " %G" of the value.
void PrintTextMessage(const char *text, int length);
void PrintTextRealMessage(const char *text, const double *value, int length);
// The text and a brace-enclosed list of count values, five to a line; kind 0
// as model messages, any other kind through WriteMessage with that kind.
void PrintTextVector(int kind, const char *text, const double *values, int count, int length);
void PrintTextVectorMessage(const char *text, const double *values, int count, int length);

// The text with a warning (1) or error (2) header naming the program label.
void reportmessage_(int kind, const char *text);
// Formats error text `code` (1001..1053; any other code names itself in the
// text of index 0) from the lists and reports it with the kind. The lists
// carry their counts; entries past a count print as empty text. Strings are
// fields of stringLength characters, or NUL-terminated texts one after the
// other when stringLength is 0.
void dserru_(int kind, int code, const double *reals, int realCount, const int *integers, int integerCount,
             const char *strings, int stringCount, int stringLength);
// dserru_ with kind level + 1: level 0 a warning, level 1 an error.
void blockerror_(int code, int level, const int *integers, int integerCount, const double *reals, int realCount,
                 const char *strings, int stringCount, int stringLength);
// The error-text template of a code (index 0 for codes outside 1001..1053).
const char *errortemplate_(int code);

// One line "name = value" per variable, or the bare vector without names.
void printnonlinearvalues_(int n, const double *values, const char *const *names);

// Convenience forms for NUL-terminated texts.
void MessageText(const char *text);
void MessageTextReal(const char *text, double value);

#ifdef __cplusplus
}
#endif

#endif
