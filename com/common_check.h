#ifndef TESSERA_COM_COMMON_CHECK_H
#define TESSERA_COM_COMMON_CHECK_H

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace tessera_utilities {

// Counts of objects created and alive, per class name; a debugging aid.
class Recce {
public:
  struct ClassMap {
    std::string mName;
    std::uint64_t mTotal = 0;
    std::set<void*> mLive;
  };

  void created(std::string const& arClassName, void* apObject);
  void deleted(std::string const& arClassName, void* apObject);
  // Logs "<class> current=<live>, total=<ever>." per class in name order.
  void printStatistics() const;
  std::map<std::string, ClassMap> const& getClasses() const { return mClasses; }

private:
  std::map<std::string, ClassMap> mClasses;
};

class Check {
public:
  static void created(std::string const& arClassName, void* apObject);
  static void deleted(std::string const& arClassName, void* apObject);
  static Recce* getInstance();
  static void printStatistics();
  static void dispose();

private:
  static Recce* mpCheck;
};

}  // namespace tessera_utilities

#endif
