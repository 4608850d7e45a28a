// Runtime block, clock, text-line printers, message writer, C-locale
// wrappers, splice function, library adapters and the resources folder.
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <libgen.h>
#include <locale.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "in_process_instance.h"

using Strings = std::vector<std::string>;

// Library functions behind the adapters, as a unit would carry them.
extern "C" {
// Checks the runtime's helper functions one group at a time inside the test process. The C
// functions at the top take the place of the Modelica library and return fixed, recognisable
// values, so the adapter tests can tell whether each result reached the right field. Text output
// is observed through the host's log, a callback or a temporary stream, depending on the kind of
// message and the runtime globals. Those globals outlive a single test, so a test that changes
// them puts them back.
const char* ModelicaInternal_readLine(const char* fileName, int lineNumber, int* endOfFile) {
  *endOfFile = lineNumber > 2;
  // Handing back the argument itself lets the test see that the file name was passed through.
  return fileName;
}
// The name "FAIL" raises a model error before either result is set, which drives the failure test
// further down.
const char* ModelicaInternal_getenv(const char* name, int, int* exists) {
  if (strcmp(name, "FAIL") == 0) ModelicaError("no such variable");
  *exists = 1;
  return "value";
}
void ModelicaInternal_readDirectory(const char*, int nNames, const char** names) {
  for (int i = 0; i < nNames; ++i) {
    // Room for 15 characters plus the terminator, which is why snprintf may be given 16. The
    // modulo keeps the number to one digit.
    char* name = ModelicaAllocateString(15);
    snprintf(name, 16, "file%d", i % 10);
    names[i] = name;
    RealAlloc(100);  // scratch that the adapter releases
  }
}
// The four scan stubs advance the index by 2, 3, 4 and 5, so a mixed-up adapter would show in the
// next index.
void ModelicaStrings_scanInteger(const char*, int startIndex, int, int* nextIndex, int* number) {
  *nextIndex = startIndex + 2;
  *number = 42;
}
void ModelicaStrings_scanReal(const char*, int startIndex, int, int* nextIndex, double* number) {
  *nextIndex = startIndex + 3;
  *number = 2.5;
}
void ModelicaStrings_scanString(const char*, int startIndex, int* nextIndex, const char** result) {
  *nextIndex = startIndex + 4;
  *result = "text";
}
void ModelicaStrings_scanIdentifier(const char*, int startIndex, int* nextIndex, const char** identifier) {
  *nextIndex = startIndex + 5;
  *identifier = "ident";
}
}

namespace {

using UtilitiesTest = InProcessTest;

// Filled by sCollect, which has to be a plain function to serve as the callback and therefore
// needs a global to write to.
std::vector<std::pair<int, std::string>> sWritten;
void sCollect(int kind, const char* text) { sWritten.emplace_back(kind, text); }

TEST_F(UtilitiesTest, TextLinesDropTrailingBlanksAndKeepOne) {
  // The given length of 20 exceeds the string, so printing has to stop at the terminator. Two
  // lines below, the length of 3 cuts the text instead.
  PrintText(0, "text   ", 20);
  PrintText(0, "    ", 4);
  PrintText(0, "abcdef", 3);
  EXPECT_EQ(messages(), Strings({"text", " ", "abc"}));
  host.clearLog();
  const std::string longText(300, 't');
  const double value = 1.5;
  PrintTextReal(0, longText.c_str(), &value, 300);
  // Long text is shortened to make room for the number: 178 characters are kept before a real
  // value, 183 before a count and 198 when the text stands alone.
  EXPECT_EQ(host.log[0].message, longText.substr(0, 178) + " 1.5");
  const int32_t count = 7;
  PrintTextInteger(0, "n  ", &count, 3);
  PrintTextCount(longText.c_str(), &count, 300);
  EXPECT_EQ(host.log[1].message, "n 7");
  EXPECT_EQ(host.log[2].message, longText.substr(0, 183) + " 7");
  PrintText(0, longText.c_str(), 300);
  EXPECT_EQ(host.log[3].message.size(), 198u);
}

TEST_F(UtilitiesTest, OtherKindsGoThroughTheMessageWriter) {
  sWritten.clear();
  WriteMessage(1, "nowhere");  // no callback and no stream: nothing happens
  RuntimeGlobals.messageCallback = sCollect;
  PrintText(2, "error line  ", 12);
  RuntimeGlobals.messageCallback = nullptr;
  EXPECT_TRUE(host.log.empty());
  ASSERT_EQ(sWritten.size(), 2u);
  EXPECT_EQ(sWritten[0], std::make_pair(2, std::string("error line")));
  // The line end arrives as a separate call with the same kind, not as part of the text.
  EXPECT_EQ(sWritten[1], std::make_pair(2, std::string("\n")));
}

TEST_F(UtilitiesTest, LabelledStreamPrefixesEveryLine) {
  FILE* stream = tmpfile();
  ASSERT_NE(stream, nullptr);
  RuntimeGlobals.errorStream = stream;
  RuntimeGlobals.labelling = 1;
  RuntimeGlobals.label = "unit";
  WriteMessage(1, "one\ntwo\n");
  RuntimeGlobals.errorStream = nullptr;
  RuntimeGlobals.labelling = 0;
  // The runtime records test expects this default label, so it has to be restored here.
  RuntimeGlobals.label = "?????";
  // A stream that was written must be repositioned before it is read. The final newline of the
  // message must not start a third, empty labelled line.
  rewind(stream);
  char text[100] = {0};
  const size_t n = fread(text, 1, sizeof text - 1, stream);
  fclose(stream);
  EXPECT_EQ(std::string(text, n), "unit | one\nunit | two\n");
}

int32_t sReading = 0;
int32_t sReadClock() { return sReading; }

TEST(CpuClockTest, ContinuesAcrossTheWrapOfTheReading) {
  SetCpuClockSource(sReadClock);
  sReading = 2147483000;
  const double before = CpuClock();
  sReading = -2147483000;
  const double after = CpuClock();
  EXPECT_GT(after, before);
  // The reading wrapped once, so 2^32 is added: -2147483000 + 4294967296 = 2147484296, which is
  // 1296 above the earlier 2147483000.
  EXPECT_EQ(after - before, 1296.0);
  sReading = 100;
  EXPECT_EQ(CpuClock(), 100 + 4294967296.0);
  sReading = -1;  // unavailable after a higher reading: nothing stored
  EXPECT_EQ(CpuClock(), 0.0);
  sReading = 200;
  // Still a single wrap. Had the -1 been stored or counted, the offset would no longer be exactly
  // 2^32.
  EXPECT_EQ(CpuClock(), 200 + 4294967296.0);
  SetCpuClockSource(nullptr);
}

TEST(SpliceTest, WeightsAndDerivatives) {
  EXPECT_DOUBLE_EQ(SpliceWeight(0, 1), 0.5);
  EXPECT_EQ(SpliceWeight(1, 1), 1);
  EXPECT_EQ(SpliceWeight(-1, 1), 0);
  // With a negative width the direction flips: -2 / -1 = 2 lies beyond the upper end, so the
  // weight is 1.
  EXPECT_EQ(SpliceWeight(-2, -1), 1);
  EXPECT_EQ(SpliceWeightDer(2, 1, 1, 0), 0);
  // Inside, the derivative matches a difference quotient of the weight.
  const double h = 1e-6;
  const double numeric = (SpliceWeight(0.3 + h, 1) - SpliceWeight(0.3 - h, 1)) / (2 * h);
  EXPECT_NEAR(SpliceWeightDer(0.3, 1, 1, 0), numeric, 1e-6);
  // Outside the transition only one side may contribute. The other derivative is infinite here,
  // and multiplying it by a zero weight would give NaN instead of 3.
  EXPECT_EQ(SpliceFunctionDer(1, 0, 2, 1, 3, INFINITY, 1, 0), 3);
  EXPECT_EQ(SpliceFunctionDer(1, 0, -2, 1, INFINITY, 4, 1, 0), 4);
}

// Numbers are formatted and scanned with a decimal point also when the
// process locale uses a comma.
TEST_F(UtilitiesTest, CLocaleWrappersIgnoreTheProcessLocale) {
  // A writable array is needed because mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/runtime_core_locale_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string command =
      std::string("localedef -i de_DE -f UTF-8 ") + dir + "/de_DE.UTF-8 > /dev/null 2>&1";
  const int built = system(command.c_str());
  // Must be set before setlocale, which searches this folder for the freshly built locale.
  setenv("LOCPATH", dir, 1);
  const char* set = built == 0 ? setlocale(LC_ALL, "de_DE.UTF-8") : nullptr;
  if (set == nullptr) {
    unsetenv("LOCPATH");
    GTEST_SKIP() << "no locale with a decimal comma";
  }
  char plain[32];
  snprintf(plain, sizeof plain, "%g", 1.5);
  // Proves that the comma locale is really in force; otherwise the checks below would pass without
  // testing anything.
  EXPECT_STREQ(plain, "1,5");
  char text[32];
  EXPECT_EQ(sprintf_c(text, "%g", 1.5), 3);
  EXPECT_STREQ(text, "1.5");
  snprintf_c(text, sizeof text, "%.2f", 0.25);
  EXPECT_STREQ(text, "0.25");
  double value = 0;
  EXPECT_EQ(sscanf_real_c(" 2.75", &value), 1);
  EXPECT_EQ(value, 2.75);
  int32_t number = 0;
  EXPECT_EQ(sscanf_int_c("  -12", &number), 1);
  EXPECT_EQ(number, -12);
  EXPECT_TRUE(isdigit_c('7'));
  EXPECT_FALSE(isalpha_c(0xE4));
  EXPECT_TRUE(isspace_c('\t'));
  EXPECT_EQ(toupper_c('n'), 'N');
  // Relation messages are formatted in the C locale as well.
  int state = 0;
  double offset = 0;
  double sign = 0;
  int event = 0;
  RelationCrossing("x>0", "x", &state, &offset, &sign, 1e-10, 1.5, 0, kFlagVerbose, &event, nullptr, 0, 0, 0,
                   1e-4, 0);
  EXPECT_EQ(host.log.back().message, "Expression x>0 became true ( x = 1.5 )");
  // The locale belongs to the whole process, so later tests would format numbers with a comma
  // without this.
  setlocale(LC_ALL, "C");
  unsetenv("LOCPATH");
  std::string cleanup = std::string("rm -rf ") + dir;
  EXPECT_EQ(system(cleanup.c_str()), 0);
}

TEST_F(UtilitiesTest, RuntimeRecordsAreThoseOfTheInstance) {
  EXPECT_EQ(RuntimeEventInfo(), realInfo);
  EXPECT_EQ(RuntimeFlags(), intInfo);
  EXPECT_STREQ(RuntimeGlobals.label, "?????");
}

TEST_F(UtilitiesTest, AdaptersReturnBothResults) {
  const ReadLineResult line = ReadLineRecord("file.txt", 3);
  EXPECT_STREQ(line.line, "file.txt");
  EXPECT_EQ(line.endOfFile, 1);
  const GetenvResult env = GetenvRecord("HOME", 0);
  EXPECT_STREQ(env.content, "value");
  EXPECT_EQ(env.exists, 1);
  // The adapter's entry, which the failure test sees in the error message, must be gone after a
  // successful call.
  EXPECT_EQ(FunctionStack, nullptr);
  const ScanIntegerResult i = ScanIntegerRecord("x", 1, 0);
  EXPECT_EQ(i.nextIndex, 3);
  EXPECT_EQ(i.number, 42);
  const ScanRealResult r = ScanRealRecord("x", 1, 0);
  EXPECT_EQ(r.number, 2.5);
  EXPECT_STREQ(ScanStringRecord("x", 1).text, "text");
  EXPECT_EQ(ScanIdentifierRecord("x", 1).nextIndex, 6);
}

TEST_F(UtilitiesTest, GetenvFailureNamesTheLibraryFunction) {
  EXPECT_TRUE(trapped([] { GetenvRecord("FAIL", 0); }));
  EXPECT_EQ(messages(), Strings({"The following error was detected at time: 0", "no such variable",
                                 "The stack of functions is:", "ModelicaInternal_getenv"}));
}

TEST_F(UtilitiesTest, DirectoryListingKeepsTheArrayAndReleasesScratch) {
  // The stub leaves 100 reals of scratch per name. The buffer position must return to this value
  // while the names stay readable.
  double* before = currentMark.place.Realbuffer;
  const StringArray names = ReadDirectoryArray("dir", 3);
  ASSERT_EQ(names.ndims, 1);
  EXPECT_EQ(names.dims[0], 3);
  EXPECT_STREQ(names.data[0], "file0");
  EXPECT_STREQ(names.data[2], "file2");
  EXPECT_EQ(currentMark.place.Realbuffer, before);
}

TEST(ResourcesTest, FolderIsNextToTheBinariesFolder) {
  Dl_info info;
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&ModelResourcesFolder), &info), 0);
  // The folder holding the binaries folder of the resolved path.
  char resolved[PATH_MAX];
  // Symbolic links are resolved first, so that the parent folders are those of the real file.
  ASSERT_NE(realpath(info.dli_fname, resolved), nullptr);
  const std::string path = resolved;
  size_t cut = path.rfind('/');
  // Two more steps up from the file's folder: "/u/binaries/linux64/m.so" is cut to "/u/", giving
  // "/u/resources/". The check for cut > 0 keeps cut - 1 from wrapping around, and a path that is
  // too short falls back to the fixed name.
  for (int k = 0; k < 2 && cut != std::string::npos; ++k)
    cut = cut > 0 ? path.rfind('/', cut - 1) : std::string::npos;
  const std::string expected =
      cut != std::string::npos ? path.substr(0, cut + 1) + "resources/" : std::string("OstrevinResources/");
  EXPECT_EQ(std::string(ModelResourcesFolder()), expected);
  // Comes last because it replaces the folder that the check above compares.
  SetModelResourcesFolder("elsewhere/");
  EXPECT_STREQ(ModelResourcesFolder(), "elsewhere/");
}

}  // namespace
