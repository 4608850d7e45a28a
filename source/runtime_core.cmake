# Model-unit runtime core (driver, messages, events, arrays, strings) and the
# FMI 2.0 layer, plus fmu_add_unit() that builds one model unit.

# Compile options of every runtime and model source: hidden symbols, no
# contraction into fused multiply-add, no fast-math.
function(fmu_runtime_options target)
  target_compile_options(${target} PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden
    -ffp-contract=off -fno-fast-math)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

set(FMU_RUNTIME_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(fmu_runtime_core STATIC
  ${FMU_RUNTIME_DIR}/model_trap.cpp
  ${FMU_RUNTIME_DIR}/model_driver.cpp
  ${FMU_RUNTIME_DIR}/model_messages.cpp
  ${FMU_RUNTIME_DIR}/model_printing.cpp
  ${FMU_RUNTIME_DIR}/model_relations.cpp
  ${FMU_RUNTIME_DIR}/model_time_events.cpp
  ${FMU_RUNTIME_DIR}/crossing_history.cpp
  ${FMU_RUNTIME_DIR}/model_small_services.cpp
  ${FMU_RUNTIME_DIR}/matrixop_buffers.cpp
  ${FMU_RUNTIME_DIR}/matrixop_arrays.cpp
  ${FMU_RUNTIME_DIR}/matrixop_records.cpp
  ${FMU_RUNTIME_DIR}/matrixop_frames.cpp
  ${FMU_RUNTIME_DIR}/matrixop_algebra.cpp
  ${FMU_RUNTIME_DIR}/model_error_reporters.cpp
  ${FMU_RUNTIME_DIR}/runtime_globals.cpp
  ${FMU_RUNTIME_DIR}/runtime_text_lines.cpp
  ${FMU_RUNTIME_DIR}/runtime_locale.cpp
  ${FMU_RUNTIME_DIR}/runtime_generation.cpp
  ${FMU_RUNTIME_DIR}/runtime_splice.cpp
  ${FMU_RUNTIME_DIR}/runtime_adapters.cpp
  ${FMU_RUNTIME_DIR}/runtime_resources.cpp
  ${FMU_RUNTIME_DIR}/runtime_instance.cpp
  ${FMU_RUNTIME_DIR}/runtime_instance_slot.cpp
  ${FMU_RUNTIME_DIR}/runtime_declare.cpp
  ${FMU_RUNTIME_DIR}/runtime_instance_arrays.cpp
  ${FMU_RUNTIME_DIR}/runtime_logging.cpp
  ${FMU_RUNTIME_DIR}/runtime_model_message.cpp)
target_include_directories(fmu_runtime_core PUBLIC ${FMU_RUNTIME_DIR})
fmu_runtime_options(fmu_runtime_core)

# FMI 2.0 layer: exports, instance, state machine, value access, host logging.
add_library(fmu_runtime_fmi2 STATIC
  ${FMU_RUNTIME_DIR}/fmi2_exports.cpp
  ${FMU_RUNTIME_DIR}/fmi2_instance.cpp
  ${FMU_RUNTIME_DIR}/fmi2_libraries.cpp
  ${FMU_RUNTIME_DIR}/fmi2_state_machine.cpp
  ${FMU_RUNTIME_DIR}/fmi2_model_exchange.cpp
  ${FMU_RUNTIME_DIR}/fmi2_model_call.cpp
  ${FMU_RUNTIME_DIR}/fmi2_values.cpp
  ${FMU_RUNTIME_DIR}/fmi2_directional.cpp
  ${FMU_RUNTIME_DIR}/fmi2_layer.cpp
  ${FMU_RUNTIME_DIR}/fmi2_cosim_exports.cpp)
target_include_directories(fmu_runtime_fmi2 PUBLIC ${FMU_RUNTIME_DIR})
# Every FMI 2.0 unit carries co-simulation and result generation.
target_link_libraries(fmu_runtime_fmi2 PUBLIC fmu_runtime_cosim fmu_runtime_results fmu_runtime_core
  ${CMAKE_DL_LIBS})
fmu_runtime_options(fmu_runtime_fmi2)

# fmu_add_unit(<name> SOURCES <files...> [LIBS <libs...>] [LAYERS <libs...>] [EXPORTS <patterns...>]
#              [MODEL_IDENTIFIER <id>])
# Builds the shared library <name>.so of one model unit. LAYERS are linked whole
# (their exports must be in the unit; default fmu_runtime_fmi2), and what they
# need of the runtime comes with them; LIBS are linked as needed after them
# (fmu_runtime_core always). Only the EXPORTS patterns stay visible
# (default: the FMI 2.0 functions and setTimerCounterCB; with the FMI 1.0
# layer fmu_runtime_fmi1, its 39 functions prefixed by MODEL_IDENTIFIER,
# default <name>, and setTimerCounterCB).
function(fmu_add_unit name)
  cmake_parse_arguments(UNIT "" "MODEL_IDENTIFIER" "SOURCES;LIBS;LAYERS;EXPORTS" ${ARGN})
  if(NOT UNIT_LAYERS)
    set(UNIT_LAYERS fmu_runtime_fmi2)
  endif()
  if(NOT UNIT_MODEL_IDENTIFIER)
    set(UNIT_MODEL_IDENTIFIER ${name})
  endif()
  if(fmu_runtime_fmi1 IN_LIST UNIT_LAYERS)
    fmu_fmi1_unit_exports(${UNIT_MODEL_IDENTIFIER} UNIT_SOURCES fmi1_exports)
    if(NOT UNIT_EXPORTS)
      set(UNIT_EXPORTS ${fmi1_exports})
    endif()
  endif()
  if(NOT UNIT_EXPORTS)
    set(UNIT_EXPORTS "fmi2*" "setTimerCounterCB")
  endif()
  set(map "{\n  global:\n")
  foreach(pattern ${UNIT_EXPORTS})
    string(APPEND map "    ${pattern};\n")
  endforeach()
  string(APPEND map "  local:\n    *;\n};\n")
  set(map_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_exports.map)
  file(WRITE ${map_file}.in "${map}")
  configure_file(${map_file}.in ${map_file} COPYONLY)

  add_library(${name} SHARED ${UNIT_SOURCES})
  fmu_runtime_options(${name})
  set_target_properties(${name} PROPERTIES PREFIX "" LINK_DEPENDS ${map_file})
  # Layers are linked whole first; their later normal mention only carries
  # their own dependencies (nothing is pulled twice).
  set(whole "")
  foreach(layer ${UNIT_LAYERS})
    list(APPEND whole "$<TARGET_FILE:${layer}>")
  endforeach()
  target_link_libraries(${name} PRIVATE -Wl,--whole-archive ${whole} -Wl,--no-whole-archive
    ${UNIT_LAYERS} ${UNIT_LIBS} fmu_runtime_core ${CMAKE_DL_LIBS} m)
  target_link_options(${name} PRIVATE -Wl,--version-script=${map_file} -Wl,--no-undefined)
  # Exports named in full are pulled from the static libraries even when unused.
  foreach(pattern ${UNIT_EXPORTS})
    if(NOT pattern MATCHES "[*?]")
      target_link_options(${name} PRIVATE -Wl,--undefined=${pattern})
    endif()
  endforeach()
endfunction()
