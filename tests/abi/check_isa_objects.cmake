# No object compiled for AVX2 (files *_avx2.cpp, *_fma.cpp) defines a weak
# symbol: an inline function or template instance emitted there could be the
# copy the linker keeps for every caller, and so run AVX2 instructions on the
# baseline path. The kernels are templates on a vector type in an unnamed
# namespace, which keeps all their code local to its file.
string(REPLACE "|" ";" objects "${OBJECTS}")
set(checked 0)
set(bad "")
foreach(object IN LISTS objects)
  if(NOT object MATCHES "_(avx2|fma)\\.cpp\\.o$")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  execute_process(COMMAND ${NM} --defined-only -C ${object}
                  OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${NM} failed on ${object}")
  endif()
  string(REGEX MATCHALL "[^\n]* [WVu] [^\n]*" weak "${symbols}")
  foreach(line IN LISTS weak)
    # The exception personality's reference is data, shared by design.
    if(NOT line MATCHES "DW\\.ref\\.__gxx_personality_v0")
      list(APPEND bad "${object}: ${line}")
    endif()
  endforeach()
endforeach()
if(checked EQUAL 0)
  message(FATAL_ERROR "no AVX2 object among the libraries' objects")
endif()
if(bad)
  list(JOIN bad "\n  " text)
  message(FATAL_ERROR "weak symbols in AVX2 objects:\n  ${text}")
endif()
message(STATUS "${checked} AVX2 objects, no weak symbol")
