// The error-text templates of the reporter: index 0 for unknown codes, index
// N for code 1000 + N.
#include "message_layer.h"

namespace {

// The position in this table is the only link between a code and its text, so an inserted or
// removed line would shift all texts after it; numbers without a text keep a filler line for that
// reason. The conversions are read by dserru_, which knows plain %d, %e and %s only; a width or
// precision would appear as typed. Each type is filled from its own list in order of appearance:
// 1016 takes real 0 for %e and integer 0 for %d, and 1041 takes strings 0 and 1, then integers 0
// to 2. Changing the order of conversions of one type changes what callers must pass.
const char* const kTemplates[54] = {
    "No error text available (wrong error number %d).\n",
    /* 1001 */ "Error in DSblock %s, when calling subroutine blockB\nwith iopt=2: Argument INFO(1) (= %d) has to be\nin the range 0 <= INFO(1) <= 3.\n",
    /* 1002 */ "Error in DSblock %s, when calling subroutine blockB\nwith iopt=2: Argument INFO(2) (= %d) has to be 0 or 1.\n",
    /* 1003 */ "Error in DSblock %s, when calling subroutine blockB\nwith iopt=2: Argument SIG(%d) = %d.\nMust be greater than or equal to zero.\n",
    /* 1004 */ "Error in DSblock %s, when calling subroutine blockB\nwith iopt=2: Argument DIM(%d) = %d.\nMust be greater than or equal to zero.\n",
    /* 1005 */ "Error in DSblock %s, when calling subroutine blockB\nwith iopt=2: Arguments DIM(1) (=%d), DIM(12) (=%d),\nDIM(13) (=%d) and DIM(14) (=%d) are not compatible\nto each other\n(if DIM(14) > 0, DIM(12)+DIM(13)+DIM(14) = DIM(1) required).\n",
    /* 1006 */ "Error in DSblock %s, when calling subroutine blockB\nwith iopt=2: Arguments DIM(1) (=%d), DIM(12) (=%d),\nDIM(13) (=%d) and DIM(15) (=%d) are not compatible\nto each other\n(if DIM(15) > 0, DIM(12)+DIM(13)+DIM(15) = DIM(1) required).\n",
    /* 1007 */ "Error in DSblock %s, when calling subroutine blockB\nwith iopt=2: Arguments DIM(1) (=%d), DIM(12) (=%d)\nand DIM(13) (=%d) are not compatible to each other\n(if DIM(14)=0 and DIM(15)=0, DIM(12)+DIM(13) = DIM(1) required).\n",
    /* 1008 */ " Error in DSblock %s, when calling subroutine blockB\nwith iopt=2: Argument INFO(3) (= %d) has to be 0 or 1.\n",
    /* 1009 */ "Vector SUBNAM too short to hold all subroutine names of a DSblock.\n(dim(SUBNAM) = %d; required dimensions = %d).\n",
    /* 1010 */ "Error should never occur:\nBlock identifier IDBLO (= %d) is not in the range\n1 <= IDBLO <= %d.\n",
    /* 1011 */ "DSblock %s is not defined.\n",
    /* 1012 */ "No error text available (wrong error number 12).\n",
    /* 1013 */ "No error text available (wrong error number 13).\n",
    /* 1014 */ "No error text available (wrong error number 14).\n",
    /* 1015 */ "Warning in DSblock utility subroutine BLO3DD:\nArgument TYPE (=%d) out of range.\n1 <= TYPE <= %d required. Call of BLO3DD is ignored.\n",
    /* 1016 */ "Warning in DSblock utility subroutine BLO3DD:\nArgument DVAL (=%e) must be greater than 0.0D0\nfor TYPE = %d. Call of BLO3DD is ignored.\n",
    /* 1017 */ "Warning in DSblock utility subroutine BLO3DE:\nBLO3DE has to be called in blockB subroutine, if IOPT=3.\nCall of BLO3DE is ignored.\n",
    /* 1018 */ "Warning in DSblock utility subroutine BLO3DE:\nLength of x-scaling vector (=%d) is wrong.\nHas to be %d. Call of BLO3DE is ignored.\n",
    /* 1019 */ "Warning in DSblock utility subroutine BLO3DE:\nArgument TYPE (=%d) must be 1.\nCall of BLO3DE is ignored.\n",
    /* 1020 */ "No error text available (wrong error number 20).\n",
    /* 1021 */ "Warning in DSblock utility subroutine BLO3DI:\nArgument TYPE (=%d) has to be in the range\n1 <= TYPE <= 6 (other argument IVAL=%d).\nCall of BLO3DI is ignored.\n",
    /* 1022 */ "Warning in DSblock utility subroutine BLO3DI:\n(TYPE = %d) Argument IVAL (=%d) > 0 required.\nCall of BLO3DI is ignored.\n",
    /* 1023 */ "Warning in DSblock utility subroutine BLO3DI:\n(TYPE = %d) Argument IVAL (=%d) >= 0 required.\nCall of BLO3DI is ignored.\n",
    /* 1024 */ "Warning in DSblock utility subroutine BLO3DI:\n(TYPE = %d) Argument IVAL (=%d) has to be 0 or 1.\nCall of BLO3DI is ignored.\n",
    /* 1025 */ "Warning in DSblock utility subroutine BLO3DI:\n(TYPE = %d) Argument IVAL (=%d) has to be 1, 2 or 3.\nCall of BLO3DI is ignored.\n",
    /* 1026 */ "Warning in DSblock utility subroutine BLO3DI:\n(TYPE = %d) Argument IVAL (=%d) has to be 2 or 3.\nCall of BLO3DI is ignored.\n",
    /* 1027 */ "Warning in DSblock utility subroutine BLO3DI:\n(TYPE = %d) Argument IVAL (=%d) has to be >= 0.\nCall of BLO3DI is ignored.\n",
    /* 1028 */ "No error text available (wrong error number 28).\n",
    /* 1029 */ "No error text available (wrong error number 29).\n",
    /* 1030 */ "No error text available (wrong error number 30).\n",
    /* 1031 */ "Warning in DSblock utility subroutine BLO3UX:\nArgument GU (=%d) has to be 0, 1 or 2. GU = 1 assumed.\n",
    /* 1032 */ "Warning in DSblock utility subroutine BLO3UX:\nArgument GXD (=%d) has to be 0 or 1. GXD = 1 assumed.\n",
    /* 1033 */ "Warning in DSblock utility subroutine BLO3UX:\nArgument KXD (=%d) has to be 0 or 1. KXD = 1 assumed.\n",
    /* 1034 */ "Warning in DSblock utility subroutine BLO3SID:\nInput argument TYPE (=%d) has to be 0, 1, 2, 3 or 4.\nOutput arguments are set according to: DVAL=0.0D0, IERR=1.\n",
    /* 1035 */ "Warning in DSblock utility subroutine BLO3SII:\nInput argument TYPE (=%d) has to be 1, 2 or 3.\nOutput arguments are set according to: IVAL=0, IERR=1.\n",
    /* 1036 */ "Warning in DSblock utility subroutine BLO3MD:\nSubroutine called at wrong place\n(number of already defined parameters: %d\n maximum number of parameters        : %d\n Type of parameter (must be 3)       : %d )\nCall of BLO3MD is ignored.\n",
    /* 1037 */ "Warning in DSblock utility subroutine BLO3MI:\nSubroutine called at wrong place\n(number of already defined parameters: %d\n maximum number of parameters        : %d\n Type of parameter (must be 1)       : %d )\nCall of BLO3MI is ignored.\n",
    /* 1038 */ "Error in DSblock utility subroutine BLO3Rx:\nArgument NDIM (= %d) of %s parameter %s is wrong.\nMust be in the range 1 <= NDIM <= 6.\nYou have to modify your blockB subroutine correspondingly.\n",
    /* 1039 */ "Error in DSblock utility subroutine BLO3Rx:\nArgument DIM(%d) = %d of %s parameter %s is wrong.\nMust be greater than zero.\nYou have to modify your blockB subroutine correspondingly.\n",
    /* 1040 */ "Error in DSblock utility subroutine BLO3Px/BLO3Rx:\nDefinition of %s parameter %s is rejected, since all\nrequired %d parameters are already defined.\nYou have to modify your blockB subroutine correspondingly.\n",
    /* 1041 */ "Error in DSblock utility subroutine BLO3Rx:\nDefinition of %s parameter %s with its\n%d array elements is rejected, since more\nparameter elements defined as required\n(number of already defined parameter elements: %d,\n maximum number of parameter elements        : %d).\nYou have to modify your blockB subroutine correspondingly.\n",
    /* 1042 */ "Error in DSblock, after subroutine blockB has been called\nwith iopt=2: Not enough parameters defined\n(number of defined parameters          : %d,\n number of required parameters (SIG(6)): %d)\n",
    /* 1043 */ "Error in DSblock, after subroutine blockB has been called\nwith iopt=2: Not enough parameter elements defined\n(number of defined parameter elements : %d,\n number of required parameter elements: %d)\n",
    /* 1044 */ "No error text available (wrong error number 44).\n",
    /* 1045 */ "Error in DSblock utility subroutine BLO3Tx:\nArgument NDIM (= %d) of %s-signal %s is wrong.\nMust be in the range 1 <= NDIM <= 6.\nYou have to modify your blockB subroutine correspondingly.\n",
    /* 1046 */ "Error in DSblock utility subroutine BLO3Tx:\nArgument DIM(%d) = %d of %s-signal %s is wrong.\nMust be greater than zero.\nYou have to modify your blockB subroutine correspondingly.\n",
    /* 1047 */ "Error in DSblock utility subroutine BLO3Sx/BLO3Tx:\nDefinition of %s-signal %s is rejected, since all\nrequired %d signals are already defined.\nYou have to modify your blockB subroutine correspondingly.\n",
    /* 1048 */ "Error in DSblock utility subroutine BLO3Sx:\nDefinition of signal \"%s\" is rejected since for this signal\ncategory already %d elements defined, which is the maximum.\nYou have to modify your blockB subroutine correspondingly.\n",
    /* 1049 */ "No error text available (wrong error number 49).\n",
    /* 1050 */ "No error text available (wrong error number 50).\n",
    /* 1051 */ "Error in DSblock, after subroutine blockB has been called\nwith iopt=2: Not enough %s-signals defined\n(number of defined signals : %d,\n number of required signals: %d)\n",
    /* 1052 */ "Error in DSblock, after subroutine blockB has been called\nwith iopt=2: Not enough %s-signal elements defined\n(number of defined signal elements : %d,\n number of required signal elements: %d)\n",
    /* 1053 */ "Error in DSblock auxiliary subroutine BLOLUB:\nNo more logical unit numbers available\n(maximum number of unit numbers: %d).\n",
};

}  // namespace

// The result is never null and points into the static table, so callers neither check nor free it.
// It is a template, not a finished message: its conversions are still to be filled in. A filler
// line such as the one for 1012 carries its number in the text and takes no value, while entry 0
// expects the unknown code as its integer.
extern "C" const char* errortemplate_(int code) {
  // Code 1001 gives entry 1 and code 1053 gives entry 53, the last one; 101, 1000 and 1054 all
  // give entry 0. The range test keeps the index inside the table. dserru_ repeats the same limits
  // to decide whether the code replaces the integers, so a table of another length needs both
  // tests and the array size changed together.
  return code >= 1001 && code <= 1053 ? kTemplates[code - 1000] : kTemplates[0];
}
