# What the window's module calls in the command (host, pc and the rest of the project,
# as the module's undefined symbols name them), for the command's link: a dynamic list
# that exports just those, and a linker script whose EXTERN pulls them in, so that a
# call the command lacks fails its link rather than the window's start.
#   cmake -DNM=nm -DMODULE=quenz-window.so -DOUT=prefix -P imports.cmake
execute_process(COMMAND ${NM} -D --undefined-only --format=posix ${MODULE}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NM} could not read ${MODULE}")
endif()
# A function or object of the project's own namespaces (not, say, a library template
# over one of its types, which the module holds itself).
string(REPLACE "\n" ";" lines "${symbols}")
set(imports "")
foreach(line IN LISTS lines)
  if(line MATCHES "^(_Z(T[VIS])?N[KVR]*(4host|2pc|2rt|2hw|4util)[A-Za-z0-9_]*) ")
    list(APPEND imports ${CMAKE_MATCH_1})
  endif()
endforeach()
if(NOT imports)
  message(FATAL_ERROR "${MODULE} calls nothing in the command: the symbols were not read")
endif()
list(REMOVE_DUPLICATES imports)
list(SORT imports)
list(JOIN imports ";\n  " exported)
list(JOIN imports "\n  " pulled)
foreach(kind list ld)
  if(kind STREQUAL list)
    set(text "{\n  ${exported};\n};\n")
  else()
    set(text "EXTERN(\n  ${pulled}\n)\n")
  endif()
  set(old "")
  if(EXISTS ${OUT}.${kind})
    file(READ ${OUT}.${kind} old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE ${OUT}.${kind} "${text}")
  endif()
endforeach()
