# tessivane_embed_text(TARGET SYMBOL NAMESPACE FILE)
# Compiles FILE's text into TARGET as `extern const char* const NAMESPACE::SYMBOL`.
set(TESSIVANE_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/EmbedText.cmake CACHE INTERNAL "")
function(tessivane_embed_text target symbol namespace file)
  get_filename_component(abs ${file} ABSOLUTE)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded/${symbol}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${abs} -DOUTPUT=${out} -DSYMBOL=${symbol} -DNAMESPACE=${namespace} -P ${TESSIVANE_EMBED_SCRIPT}
    DEPENDS ${abs} ${TESSIVANE_EMBED_SCRIPT}
    COMMENT "Embedding ${file}")
  target_sources(${target} PRIVATE ${out})
endfunction()
