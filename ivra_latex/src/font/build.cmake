# Embeds the two math fonts in the library: each font file becomes a
# generated source holding its bytes as a constant array, rebuilt when the
# file changes.
set(_ivra_font_dir "${CMAKE_CURRENT_LIST_DIR}")
set(_ivra_font_out "${CMAKE_CURRENT_BINARY_DIR}/font_data")
foreach(_ivra_font IN ITEMS "latinmodern-math.otf|latinModernMath" "STIXTwoMath-Regular.otf|stixTwoMath")
  string(REPLACE "|" ";" _ivra_font "${_ivra_font}")
  list(GET _ivra_font 0 _ivra_font_file)
  list(GET _ivra_font 1 _ivra_font_symbol)
  set(_ivra_font_source "${_ivra_font_out}/${_ivra_font_symbol}_bytes.cpp")
  add_custom_command(
    OUTPUT "${_ivra_font_source}"
    COMMAND "${CMAKE_COMMAND}" -DINPUT=${_ivra_font_dir}/data/${_ivra_font_file}
            -DOUTPUT=${_ivra_font_source} -DSYMBOL=${_ivra_font_symbol}
            -P "${_ivra_font_dir}/data/embed_font.cmake"
    DEPENDS "${_ivra_font_dir}/data/${_ivra_font_file}" "${_ivra_font_dir}/data/embed_font.cmake"
    COMMENT "Embedding ${_ivra_font_file}"
    VERBATIM)
  target_sources(ivra_latex PRIVATE "${_ivra_font_source}")
endforeach()
