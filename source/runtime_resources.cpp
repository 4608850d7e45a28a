// The unit's resources folder: "resources/" in the unit's root folder, found
// from the resolved path of the unit's own library file
// (<root>/binaries/<platform>/<unit>.so).
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include "dsblock5.h"
#include "runtime_utilities.h"

namespace {
char sFolder[1100];
const char* sResources = nullptr;
int sLookedUp = 0;

// Cuts text after its last '/'; returns 0 when there is none.
int sCutAfterSeparator(char* text) {
  char* separator = strrchr(text, '/');
  if (separator == nullptr) return 0;
  separator[1] = '\0';
  return 1;
}

int sDropLast(char* text) {
  const size_t n = strlen(text);
  if (n == 0) return 0;
  text[n - 1] = '\0';  // the separator ending the folder
  return sCutAfterSeparator(text);
}

// Looks the folder up once. A unit loaded by a relative name must be looked
// up before the host changes its working directory: at load.
void sLookUp(void) {
  if (!sLookedUp) {
    sLookedUp = 1;
    Dl_info info;
    char path[PATH_MAX];
    // The name the library was loaded by may be relative or pass through links.
    if (dladdr(reinterpret_cast<void*>(&ModelResourcesFolder), &info) != 0 && info.dli_fname != nullptr &&
        realpath(info.dli_fname, path) != nullptr && strlen(path) < 1000) {
      // <root>/binaries/<platform>/<unit>.so -> <root>/resources/
      if (sCutAfterSeparator(path) && sDropLast(path) && sDropLast(path)) {
        strcpy(sFolder, path);
        strcat(sFolder, "resources/");
        sResources = sFolder;
      }
    }
  }
}

__attribute__((constructor)) void sLookUpAtLoad(void) { sLookUp(); }
}  // namespace

extern "C" const char* ModelResourcesFolder(void) {
  if (sResources == nullptr) sLookUp();
  return sResources != nullptr ? sResources : "OstrevinResources/";
}

extern "C" void SetModelResourcesFolder(const char* folder) { sResources = folder; }
