# Compiles each given source (syntax only) with the C library's newer
# strlcpy/strlcat declarations forced in first; fails on the first error.
#   cmake -DCC=... -DCXX=... -DSHIM=... -DINCLUDES=a;b -DSOURCES=x.cpp;y.c -P check_prototypes.cmake
foreach(inc ${INCLUDES})
  list(APPEND flags "-I${inc}")
endforeach()
foreach(src ${SOURCES})
  if(src MATCHES "\\.c$")
    set(cmd ${CC} -std=c99 -D_DEFAULT_SOURCE)
  else()
    set(cmd ${CXX} -std=c++17)
  endif()
  execute_process(COMMAND ${cmd} -fsyntax-only -Wall -Wextra -include ${SHIM} ${flags} ${src}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${src} does not compile with the C library's strlcpy/strlcat:\n${out}")
  endif()
  message(STATUS "ok: ${src}")
endforeach()
