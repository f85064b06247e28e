# The layers' includes by their text: no file of transport/, api/ or live/ names a
# header of a layer above its own, by the layer's directory or by any path
# with ".." in it (which the include directories cannot stop: a quoted
# include is looked up beside the file first). Run as
#   cmake -DROOT=DIR -P includes.cmake
# with DIR holding transport/, api/ and live/; it fails with one line per include
# that reaches upward.
if(NOT DEFINED ROOT)
  message(FATAL_ERROR "includes.cmake: ROOT is not set")
endif()

# Each layer and the layers above it, whose headers it must not name.
set(_above_transport api live cli)
set(_above_api live cli)
set(_above_live cli)

set(_found 0)
foreach(_layer IN ITEMS transport api live)
  file(GLOB _files "${ROOT}/${_layer}/*.h" "${ROOT}/${_layer}/*.cpp")
  list(SORT _files)
  foreach(_file IN LISTS _files)
    file(STRINGS "${_file}" _lines)
    set(_number 0)
    foreach(_line IN LISTS _lines)
      math(EXPR _number "${_number} + 1")
      if(NOT _line MATCHES "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*)[\">]")
        continue()
      endif()
      set(_name "${CMAKE_MATCH_1}")
      set(_why "")
      if(_name MATCHES "\\.\\.")
        set(_why "leaves its directory")
      else()
        foreach(_higher IN LISTS _above_${_layer})
          if(_name MATCHES "^${_higher}/")
            set(_why "names the layer ${_higher}/ above ${_layer}/")
          endif()
        endforeach()
      endif()
      if(_why)
        file(RELATIVE_PATH _shown "${ROOT}" "${_file}")
        message(NOTICE "${_shown}:${_number}: #include \"${_name}\" ${_why}")
        set(_found 1)
      endif()
    endforeach()
  endforeach()
endforeach()
if(_found)
  message(FATAL_ERROR "includes reach upward")
endif()
