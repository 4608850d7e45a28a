# Third-party dependencies, all from Debian packages (scripts/install-deps.sh).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# Server half
pkg_check_modules(ACE REQUIRED IMPORTED_TARGET ACE)
find_package(Boost REQUIRED COMPONENTS thread filesystem system)
find_package(OpenSSL REQUIRED)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
find_path(LZO_INCLUDE_DIR lzo/lzo1x.h REQUIRED)
find_library(LZO_LIBRARY lzo2 REQUIRED)
add_library(tessera_dep_lzo INTERFACE)
target_include_directories(tessera_dep_lzo INTERFACE ${LZO_INCLUDE_DIR})
target_link_libraries(tessera_dep_lzo INTERFACE ${LZO_LIBRARY})

# Model-unit half
find_path(SUNDIALS_INCLUDE_DIR cvode/cvode.h REQUIRED)
foreach(lib sundials_cvode sundials_nvecserial sundials_sunlinsoldense sundials_sunmatrixdense)
  find_library(${lib}_LIBRARY ${lib} REQUIRED)
endforeach()
add_library(tessera_dep_cvode INTERFACE)
target_include_directories(tessera_dep_cvode INTERFACE ${SUNDIALS_INCLUDE_DIR})
target_link_libraries(tessera_dep_cvode INTERFACE ${sundials_cvode_LIBRARY} ${sundials_nvecserial_LIBRARY}
  ${sundials_sunlinsoldense_LIBRARY} ${sundials_sunmatrixdense_LIBRARY})
find_package(LAPACK REQUIRED)
find_package(BLAS REQUIRED)

if(TESSERA_TESTS)
  find_package(GTest REQUIRED)
endif()
if(TESSERA_BENCH)
  find_package(benchmark REQUIRED)
endif()
