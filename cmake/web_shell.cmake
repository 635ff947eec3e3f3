# What the browser player carries besides the program (included by
# web.cmake): the UI's font cut down to the characters the player shows.

# The font: face 0 of the system's wqy-microhei, with the glyphs of the
# characters in the sources and the demo's text files (scripts/web-font-
# subset), at a place of its own in the program's files (QUANDELLE_FONT).
set(web_system_font /usr/share/fonts/truetype/wqy/wqy-microhei.ttc)
set(web_font ${CMAKE_BINARY_DIR}/ui-font.ttf)
set(web_font_place /fonts/ui-font.ttf)
file(GLOB_RECURSE web_font_texts CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.cpp ${CMAKE_SOURCE_DIR}/src/*.h
  ${CMAKE_SOURCE_DIR}/demo/*.xml ${CMAKE_SOURCE_DIR}/demo/*.scn)
add_custom_command(OUTPUT ${web_font}
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/web-font-subset ${web_system_font} ${web_font}
    ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/demo
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/web-font-subset ${web_system_font} ${web_font_texts}
  COMMENT "The UI's font, cut down to the characters the player shows")
add_custom_target(web_font DEPENDS ${web_font})
