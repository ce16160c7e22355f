# The bridge's pure logic (tiles, flow control, send queues, update
# encoding, PNG, serial tail, options, Host rules): built into the bridge,
# and again with the sanitizers into its unit tests (tests/bridge).
set(BRIDGE_CORE_SOURCES screen.cpp flow.cpp update.cpp png.cpp serial_tail.cpp qemu_state.cpp
  options.cpp guest_view.cpp access.cpp send_queue.cpp)
list(TRANSFORM BRIDGE_CORE_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/tools/bridge/)
