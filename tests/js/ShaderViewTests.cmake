# The shader view type from JavaScript, with offline audio from the shader
# module's fixtures, and a check of its console lines.
add_test(NAME js_shader_view
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/run-shader-view-tests.sh $<TARGET_FILE:tessivane-host-test> --audio offline --timeout 90
    --include ${TESSIVANE_JS_HARNESS} --include ${CMAKE_CURRENT_BINARY_DIR}/shader-module-fixtures.js ${CMAKE_CURRENT_SOURCE_DIR}/shader_view.js
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
set_tests_properties(js_shader_view PROPERTIES LABELS js TIMEOUT 120 FIXTURES_REQUIRED shader_module_audio)

# Screenshots under music played in real time into the silent output.
add_test(NAME js_shader_view_screen
  COMMAND tessivane-host-test --audio silent --timeout 60
    --include ${TESSIVANE_JS_HARNESS} --include ${CMAKE_CURRENT_BINARY_DIR}/shader-module-fixtures.js ${CMAKE_CURRENT_SOURCE_DIR}/shader_view_screen.js
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
set_tests_properties(js_shader_view_screen PROPERTIES LABELS js TIMEOUT 90 FIXTURES_REQUIRED shader_module_audio)
