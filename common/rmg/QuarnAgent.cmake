# quarn_link_agent(<target> [RUNPATH <path>] [AGENT_ONLY])
#
# Links a program or shared library against the agent library by name: the
# binary records "libkvacom.so.2.0" as NEEDED (never a build path) and gets
# the install RUNPATH "/opt/KDRWkva/lib:/opt/velta/quarn/lib", or the one
# given (quarnics: "/usr/local/lib:/opt/KDRWkva/lib"). The build tree copy
# keeps CMake's build RUNPATH, which LD_LIBRARY_PATH overrides in tests.
# The target also gets the agent's header kvacom.h (agent/include, target
# quarn_agent_api) and the connection wrapper
# (quarn_rmg: rmglib.h, kvaerror.h); with AGENT_ONLY only the agent library
# and kvacom.h (rep_send, a C program that calls KVA_GetID itself).
function(quarn_link_agent target)
  cmake_parse_arguments(QLA "AGENT_ONLY" "RUNPATH" "" ${ARGN})
  if(QLA_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "quarn_link_agent: unexpected arguments ${QLA_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT QLA_RUNPATH)
    set(QLA_RUNPATH "/opt/KDRWkva/lib:/opt/velta/quarn/lib")
  endif()
  get_target_property(type ${target} TYPE)
  set(lib quarn_rmg)
  if(QLA_AGENT_ONLY)
    set(lib kvacom)
  endif()
  list(APPEND lib quarn_agent_api)
  # The properties are appended to directly so that callers may use either
  # signature of target_link_libraries on their target.
  set_property(TARGET ${target} APPEND PROPERTY LINK_LIBRARIES ${lib})
  if(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "OBJECT_LIBRARY")
    # A static library only passes the requirement on to whoever links it.
    set_property(TARGET ${target} APPEND PROPERTY INTERFACE_LINK_LIBRARIES ${lib})
  else()
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "${QLA_RUNPATH}")
  endif()
endfunction()
