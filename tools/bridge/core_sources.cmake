# The bridge's pure logic (frame messages, send queues, serial tail, QMP
# lines, options, Host rules): built into the bridge, and again with the
# sanitizers into its unit tests (tests/bridge).
set(BRIDGE_CORE_SOURCES frame.cpp serial_tail.cpp qemu_state.cpp options.cpp guest_view.cpp
  access.cpp send_queue.cpp)
list(TRANSFORM BRIDGE_CORE_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/tools/bridge/)

# The page's protocol is written once, in web/protocol.js; the bridge takes
# its words and numbers from generated/protocol.h, read from those lines
# (each a frozen object of NAME: "word" pairs, or a NAME = number). A binary
# layout is a group of DataView types (Uint16: 16 bits), its fields one after
# another: the bridge gets each field's offset and size, and the layout's.
include_guard(GLOBAL)
set(PROTOCOL_JS ${CMAKE_SOURCE_DIR}/web/protocol.js)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROTOCOL_JS})
file(STRINGS ${PROTOCOL_JS} protocol_lines REGEX
  "^export const ([A-Za-z]+ = Object\\.freeze\\(\\{[^}]*\\}\\)|[A-Z_]+ = [0-9]+);$")
set(protocol_defines)
foreach(line ${protocol_lines})
  if(line MATCHES "^export const ([A-Z_]+) = ([0-9]+);$")
    string(APPEND protocol_defines "inline constexpr int ${CMAKE_MATCH_1} = ${CMAKE_MATCH_2};\n")
    continue()
  endif()
  string(REGEX REPLACE "^export const ([A-Za-z]+) = .*$" "\\1" group "${line}")
  string(REGEX REPLACE "([a-z])([A-Z])" "\\1_\\2" group "${group}")
  string(TOUPPER "${group}" group)
  string(REGEX REPLACE "^[^{]*\\{([^}]*)\\}.*$" "\\1" pairs "${line}")
  string(REPLACE "," ";" pairs "${pairs}")
  set(layout_bytes "")
  foreach(pair ${pairs})
    if(pair MATCHES "^ *([A-Z_]+): \"(Uint|Int|Float)([0-9]+)\" *$")
      math(EXPR size "${CMAKE_MATCH_3} / 8")
      if(layout_bytes STREQUAL "")
        set(layout_bytes 0)
      endif()
      string(APPEND protocol_defines
        "inline constexpr Field ${group}_${CMAKE_MATCH_1} = {${layout_bytes}, ${size}};\n")
      math(EXPR layout_bytes "${layout_bytes} + ${size}")
    elseif(pair MATCHES "^ *([A-Z_]+): \"([A-Za-z]+)\" *$" AND layout_bytes STREQUAL "")
      string(APPEND protocol_defines
        "inline constexpr const char ${group}_${CMAKE_MATCH_1}[] = \"${CMAKE_MATCH_2}\";\n")
    else()
      message(FATAL_ERROR "web/protocol.js: ${group} must be NAME: \"word\" pairs or a layout "
        "of NAME: \"DataView type\" pairs, not '${pair}'")
    endif()
  endforeach()
  if(NOT layout_bytes STREQUAL "")
    string(APPEND protocol_defines "inline constexpr int ${group}_BYTES = ${layout_bytes};\n")
  endif()
endforeach()
foreach(needed "MESSAGE_FRAME\\[" "CONTROL_FRAME\\[" "STATUS_STATE\\[" "LOADED_OK\\[" "FRAME_HEADER_BYTES =" "FRAME_RECT_BYTES =")
  if(NOT protocol_defines MATCHES "${needed}")
    message(FATAL_ERROR "web/protocol.js: no ${needed} where the bridge reads it")
  endif()
endforeach()
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/generated/protocol.h CONTENT
"// Written by tools/bridge/core_sources.cmake from web/protocol.js: the page's protocol.
#pragma once

namespace protocol {

// A field of a binary layout: its offset in the layout, and its size.
struct Field {
    int at, bytes;
};

${protocol_defines}
} // namespace protocol
")
