# The licence texts of the notice list (notices.cpp), compiled in as Qt
# resources under :/ivra_latex/licenses/.  The two font licences are the ones
# kept beside the embedded fonts.
set(_ivra_notice_dir "${CMAKE_CURRENT_LIST_DIR}")
set(_ivra_notice_files
  "${_ivra_notice_dir}/unicode.txt"
  "${_ivra_notice_dir}/harfbuzz.txt"
  "${_ivra_notice_dir}/lppl-1.3c.txt"
  "${_ivra_notice_dir}/hyph-en-us.txt"
  "${_ivra_notice_dir}/../font/data/GUST-FONT-LICENSE.txt"
  "${_ivra_notice_dir}/../font/data/STIXTwoMath-OFL.txt")
set_source_files_properties("${_ivra_notice_dir}/../font/data/GUST-FONT-LICENSE.txt"
  PROPERTIES QT_RESOURCE_ALIAS gust-font-license.txt)
set_source_files_properties("${_ivra_notice_dir}/../font/data/STIXTwoMath-OFL.txt"
  PROPERTIES QT_RESOURCE_ALIAS stix-two-ofl.txt)
qt_add_resources(ivra_latex ivra_latex_licenses PREFIX "/ivra_latex/licenses"
  BASE "${_ivra_notice_dir}" FILES ${_ivra_notice_files})
