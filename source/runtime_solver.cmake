# Linear-system solver (LAPACK), delay buffers, the matrix-file writer and
# result generation. Every unit carries them; only the solver needs LAPACK.
include(CheckFunctionExists)

set(FMU_SOLVER_DIR ${CMAKE_CURRENT_LIST_DIR})

function(fmu_solver_library target)
  add_library(${target} STATIC ${ARGN})
  target_include_directories(${target} PUBLIC ${FMU_SOLVER_DIR})
  target_compile_options(${target} PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden
    -ffp-contract=off -fno-fast-math)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# The solver and generated model code call older LAPACK routines that a
# LAPACK build may leave out. The list is checked again whenever it changes.
set(FMU_LAPACK_ROUTINES dgeequ_ dlaqge_ dlange_ dgetrf_ dgecon_ dgetrs_ dgeqpf_ dlaic1_ dtzrqf_ dorm2r_ dlatzm_
                        dlaswp_ ilaenv_ dtrsm_ dgemv_ dcopy_ daxpy_ dswap_ dscal_ dger_ dgemm_)
if(NOT "${FMU_LAPACK_ROUTINES_CHECKED}" STREQUAL "${FMU_LAPACK_ROUTINES}")
  set(CMAKE_REQUIRED_LIBRARIES ${LAPACK_LIBRARIES} ${BLAS_LIBRARIES})
  foreach(routine ${FMU_LAPACK_ROUTINES})
    string(TOUPPER "FMU_HAVE_${routine}" have)
    check_function_exists(${routine} ${have})
    if(NOT ${have})
      message(FATAL_ERROR "LAPACK/BLAS routine ${routine} not found (the linear-system solver needs it)")
    endif()
  endforeach()
  unset(CMAKE_REQUIRED_LIBRARIES)
  set(FMU_LAPACK_ROUTINES_CHECKED "${FMU_LAPACK_ROUTINES}" CACHE INTERNAL "")
endif()

fmu_solver_library(fmu_runtime_linsys ${FMU_SOLVER_DIR}/linear_solver.cpp)
target_link_libraries(fmu_runtime_linsys PUBLIC fmu_runtime_core LAPACK::LAPACK BLAS::BLAS)

fmu_solver_library(fmu_runtime_amat
  ${FMU_SOLVER_DIR}/amat_file.cpp
  ${FMU_SOLVER_DIR}/amat_binary.cpp
  ${FMU_SOLVER_DIR}/amat_text.cpp
  ${FMU_SOLVER_DIR}/amat_trajectory.cpp)
target_link_libraries(fmu_runtime_amat PUBLIC fmu_runtime_core)

fmu_solver_library(fmu_runtime_delays ${FMU_SOLVER_DIR}/delay_buffers.cpp)
target_link_libraries(fmu_runtime_delays PUBLIC fmu_runtime_core)

# Result generation, which the FMI layers call.
fmu_solver_library(fmu_runtime_results ${FMU_SOLVER_DIR}/result_generation.cpp)
target_link_libraries(fmu_runtime_results PUBLIC fmu_runtime_amat fmu_runtime_core)
