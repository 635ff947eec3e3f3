# What the browser player carries besides the program (included by
# web.cmake): the UI's font cut down to the characters the player shows,
# the web app manifest, its icons and the service worker.

# The font: face 0 of the system's wqy-microhei, with the glyphs of
# everyday Chinese and of the characters in the sources and the demo's text
# files (scripts/web-font-subset), at a place of its own in the program's files (QUANDELLE_FONT).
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

# Added to the home screen and kept for offline use: the web app manifest,
# its icons made from the demo's cover (scripts/web-icons) and the service
# worker that keeps the player's files (platform/web/sw.js), versioned by
# their contents (web_service_worker.cmake).
set(web_cover ${CMAKE_SOURCE_DIR}/demo/Data/Datasets/Akonglong/Pages/Cover.png)
set(web_icons ${CMAKE_BINARY_DIR}/icon-192.png ${CMAKE_BINARY_DIR}/icon-512.png)
add_custom_command(OUTPUT ${web_icons}
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/web-icons ${web_cover} ${CMAKE_BINARY_DIR}
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/web-icons ${web_cover}
  COMMENT "The player's icons")
configure_file(${CMAKE_SOURCE_DIR}/src/platform/web/quandelle.webmanifest ${CMAKE_BINARY_DIR}/quandelle.webmanifest
  COPYONLY)
set(web_kept index.html quandelle.js quandelle.wasm quandelle.worker.js quandelle.data quandelle.webmanifest
  icon-192.png icon-512.png)
string(JOIN "," web_kept_list ${web_kept})
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/sw.js
  COMMAND ${CMAKE_COMMAND} -DWEB_DIR=${CMAKE_BINARY_DIR} -DFILES=${web_kept_list}
    -DTEMPLATE=${CMAKE_SOURCE_DIR}/src/platform/web/sw.js -P ${CMAKE_CURRENT_LIST_DIR}/web_service_worker.cmake
  DEPENDS quandelle ${web_icons} ${CMAKE_SOURCE_DIR}/src/platform/web/sw.js
    ${CMAKE_CURRENT_LIST_DIR}/web_service_worker.cmake ${CMAKE_BINARY_DIR}/index.html
    ${CMAKE_BINARY_DIR}/quandelle.webmanifest
  COMMENT "The service worker of this build")
add_custom_target(web_offline ALL DEPENDS ${CMAKE_BINARY_DIR}/sw.js)
