# The core's tests that need no POSIX-only helper, and the Windows platform files' own tests, built for Windows and run under Wine
# (the toolchain's CMAKE_CROSSCOMPILING_EMULATOR). Debian ships GoogleTest as source only.
set(TB_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's source tree")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${TB_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

add_library(tb_test_support STATIC support/free_port.cpp support/fresh_host.cpp support/loopback_peers.cpp support/loopback_tcp.cpp
  support/packets.cpp support/print_device_hook.cpp support/test_env.cpp support/test_platform_win32.cpp)
target_include_directories(tb_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(tb_test_support PUBLIC termbridge_core gtest advapi32)
add_library(tb_test_main OBJECT support/test_main.cpp)
target_link_libraries(tb_test_main PUBLIC tb_test_support)

set(TB_WINDOWS_TESTS
  devices/d2xx_device_setup_test.cpp
  devices/tcp_socket_test.cpp
  config/config_file_test.cpp
  config/log_test.cpp
  journal/journal_test.cpp
  link/frame_receiver_test.cpp
  link/frame_test.cpp
  link/serial_generation_test.cpp
  link/stop_request_test.cpp
  output/relay_test.cpp
  output/sms_ticket_test.cpp
  output/ticket_print_test.cpp
  output/ticket_records_test.cpp
  output/ticket_requests_test.cpp
  output/windows_print_test.cpp
  remote/ecr_client_test.cpp
  remote/monitoring_test.cpp
  remote/protocol_doc_test.cpp
  remote/rc_access_test.cpp
  remote/rc_concurrency_test.cpp
  remote/rc_config_message_test.cpp
  remote/rc_framing_test.cpp
  remote/rc_info_messages_test.cpp
  remote/rc_limits_test.cpp
  remote/rc_link_messages_test.cpp
  remote/rc_start_trans_test.cpp
  requests/amount_answer_test.cpp
  requests/process_packet_test.cpp
  requests/request_state_test.cpp
  requests/sms_request_test.cpp
  requests/transaction_test.cpp
  requests/transaction_types_test.cpp
  windows/platform_files_test.cpp)
foreach(source IN LISTS TB_WINDOWS_TESTS)
  get_filename_component(name ${source} NAME_WE)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE tb_test_main gmock)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300)
endforeach()
# A program with "setup" in its name is started as an installer, elevated, by Windows and Wine.
set_target_properties(d2xx_device_setup_test PROPERTIES OUTPUT_NAME d2xx_device_steps_test)
# The remote-control server's fixture and its raw wire client; the concurrency cases sell
# through the cash-register client library.
add_library(tb_rc_test_support STATIC remote/rc_server_fixture.cpp remote/wire_client.cpp)
target_link_libraries(tb_rc_test_support PUBLIC tb_test_support)
foreach(source IN LISTS TB_WINDOWS_TESTS)
  get_filename_component(name ${source} NAME_WE)
  if(source MATCHES "^remote/")
    target_link_libraries(${name} PRIVATE tb_rc_test_support)
  endif()
endforeach()
foreach(name ecr_client_test rc_concurrency_test)
  target_link_libraries(${name} PRIVATE termbridge_ecr)
endforeach()
# The protocol reference is checked against the code.
target_compile_definitions(protocol_doc_test PRIVATE TB_PROTOCOL_DOC="${PROJECT_SOURCE_DIR}/docs/protocol.md"
                                                   TB_REMOTE_CONTROL_DOC="${PROJECT_SOURCE_DIR}/docs/remote-control.md")

# The serial port over two COM ports joined by ptys; without Python it is skipped.
find_package(Python3 COMPONENTS Interpreter)
add_executable(serial_port_wine_test windows/serial_port_wine_test.cpp)
target_link_libraries(serial_port_wine_test PRIVATE tb_test_main gmock)
if(Python3_Interpreter_FOUND AND CMAKE_CROSSCOMPILING_EMULATOR)
  add_test(NAME serial_port_wine_test
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/windows/com_pair.py 7 8 --
            ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:serial_port_wine_test>)
  set_tests_properties(serial_port_wine_test PROPERTIES TIMEOUT 300)
endif()

# The simulator's end of the line on a COM port, joined to the core's port.
add_executable(pinpad_port_wine_test windows/pinpad_port_wine_test.cpp)
target_link_libraries(pinpad_port_wine_test PRIVATE tb_test_main pinpad_sim_link gmock)
if(Python3_Interpreter_FOUND AND CMAKE_CROSSCOMPILING_EMULATOR)
  add_test(NAME pinpad_port_wine_test
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/windows/com_pair.py 5 6 --
            ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:pinpad_port_wine_test>)
  set_tests_properties(pinpad_port_wine_test PROPERTIES TIMEOUT 300)
  # The payment host under Wine answers a Linux client on loopback.
  add_test(NAME payment_host_wine_test
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/windows/payment_host_check.py
            ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:termbridge-payment-host>)
  set_tests_properties(payment_host_wine_test PROPERTIES TIMEOUT 300)
endif()

# The service's own event-log entries, in-process.
add_executable(service_event_entries_test windows/service_event_entries_test.cpp)
target_link_libraries(service_event_entries_test PRIVATE tb_test_main gmock termbridge_service)
add_test(NAME service_event_entries_test COMMAND service_event_entries_test)
set_tests_properties(service_event_entries_test PROPERTIES TIMEOUT 120)

# TermbridgeService.exe under the system's service manager: it changes the prefix's machine
# settings and service list while it runs, so it runs alone.
add_executable(service_manager_wine_test windows/service_manager_wine_test.cpp)
target_link_libraries(service_manager_wine_test PRIVATE tb_test_main gmock ws2_32 advapi32)
target_include_directories(service_manager_wine_test PRIVATE ${PROJECT_SOURCE_DIR}/service)
target_compile_definitions(service_manager_wine_test PRIVATE TB_SERVICE_BINARY="$<TARGET_FILE:TermbridgeService>")
add_dependencies(service_manager_wine_test TermbridgeService)
add_test(NAME service_manager_wine_test COMMAND service_manager_wine_test)
set_tests_properties(service_manager_wine_test PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE)

# -foreground stopped by Ctrl+C: Wine turns SIGINT into the console event, sent from outside.
if(Python3_Interpreter_FOUND AND CMAKE_CROSSCOMPILING_EMULATOR)
  add_test(NAME service_foreground_stop
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/windows/foreground_stop.py
            ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:TermbridgeService>)
  set_tests_properties(service_foreground_stop PROPERTIES TIMEOUT 180 SKIP_RETURN_CODE 77)
endif()
