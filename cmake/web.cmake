# The browser player (make web): the same sources built with emcc into
# build/web/index.html, quandelle.js and quandelle.wasm. The libraries come
# from scripts/build-web-deps's cache (QUANDELLE_WEB_DEPS); the header-only
# ones are linked into it from the system's -dev packages. Left out of the
# browser: the command line, the content server, the desktop backend but
# what the browser shares with the desktop (below), and the camera sources
# that read picture and video files (its OpenCV has no codecs).
set(QUANDELLE_WEB_DEPS "$ENV{HOME}/.cache/quandelle-web" CACHE PATH "The libraries built by scripts/build-web-deps")
set(web_prefix ${QUANDELLE_WEB_DEPS}/prefix)
if(NOT EXISTS ${web_prefix}/lib/libzip.a)
  message(FATAL_ERROR "no browser libraries in ${web_prefix}: run scripts/build-web-deps")
endif()

# -fexceptions: em++ otherwise aborts on every throw (wasm exceptions do not
# work together with threads in this emcc). -mtail-call: the sequences'
# coroutines hand over to each other by tail calls (Chrome 112, Safari 18.2
# and later run them). The compatibility headers of
# platform/web/compat fill the C++20 gaps of this emcc's library.
set(web_compile -pthread -fexceptions -msimd128 -mtail-call)
add_compile_options(${web_compile} -Wall -Wextra)
include_directories(BEFORE ${CMAKE_SOURCE_DIR}/src/platform/web/compat)
include_directories(${CMAKE_SOURCE_DIR}/src ${web_prefix}/include ${web_prefix}/include/stb ${web_prefix}/include/opencv4)
add_compile_options("SHELL:-include ${CMAKE_SOURCE_DIR}/src/platform/web/compat/quandelle_compat.h")

set(web_folders platform/core platform/media platform/net platform/view platform/track platform/web
  platform/vision frame content stage presentation panel screenshot update/download update arscene app/web)
set(web_sources)
foreach(folder ${web_folders})
  file(GLOB folder_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp)
  list(APPEND web_sources ${folder_sources})
endforeach()
# libcurl's transfer is replaced by the browser's fetch (platform/web), the
# content server needs sockets the browser does not have.
list(REMOVE_ITEM web_sources ${CMAKE_SOURCE_DIR}/src/platform/net/http_client.cpp
  ${CMAKE_SOURCE_DIR}/src/update/content_server.cpp ${CMAKE_SOURCE_DIR}/src/update/content_server_tls.cpp
  ${CMAKE_SOURCE_DIR}/src/platform/vision/camera_files.cpp)
# The app's scenes, frame and scenario runner, without its commands and its
# native backends.
foreach(file scenes menu_scene panel_layout driver scenario scenario_words)
  list(APPEND web_sources ${CMAKE_SOURCE_DIR}/src/app/${file}.cpp)
endforeach()
# What the browser shares with the desktop backend through SDL, whose
# browser port gives the canvas's WebGL2 context, takes its mouse, touch and
# key events and plays through Web Audio: the window and the renderer (on
# OpenGL ES 3.0 there, see gl_util.h), the text, the event translator, the
# window host and the mixer.
foreach(file window gl_renderer gl_util text_cache event_translator window_host audio_mixer)
  list(APPEND web_sources ${CMAKE_SOURCE_DIR}/src/platform/desktop/${file}.cpp)
endforeach()

file(WRITE ${CMAKE_BINARY_DIR}/dyncall.rsp "-sDEFAULT_LIBRARY_FUNCS_TO_INCLUDE=$dynCall")
add_executable(quandelle ${web_sources})
set_target_properties(quandelle PROPERTIES SUFFIX ".js" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
target_link_directories(quandelle PRIVATE ${web_prefix}/lib)
target_link_libraries(quandelle PRIVATE SDL2_ttf freetype SDL2 zip pugixml mpg123 sqlite3 turbojpeg tinygltf stb
  opencv_calib3d opencv_features2d opencv_flann opencv_video opencv_imgproc opencv_core nettle z)
# The UI's font (web_shell.cmake) rides along in quandelle.data, and so does
# the empty download record database that the content root kept in IndexedDB
# starts with; the books come from the content server (make web publishes
# the demo beside the player, in site/). PTHREAD_POOL_SIZE: every thread the
# player may run at once is started with the page (the engine's 8 workers,
# the AR scene's loader, the tracker, a download's connection and block
# threads, downloads being stopped), since a thread the browser starts later
# begins only once the main thread is idle. IndexedDB holds the kept folders
# (platform/web/storage.js).
include(${CMAKE_CURRENT_LIST_DIR}/web_shell.cmake)
add_dependencies(quandelle web_font)
set_property(TARGET quandelle APPEND PROPERTY LINK_DEPENDS ${web_font})
target_compile_definitions(quandelle PRIVATE QUANDELLE_WEB_FONT="${web_font_place}")
target_link_options(quandelle PRIVATE ${web_compile} -sFETCH=1 -sUSE_PTHREADS=1 -sPTHREAD_POOL_SIZE=16
  -sALLOW_MEMORY_GROWTH=1 -sINITIAL_MEMORY=128MB -sMAX_WEBGL_VERSION=2 -sMIN_WEBGL_VERSION=2
  -sEXPORTED_RUNTIME_METHODS=ccall -sEXIT_RUNTIME=0 -lhtml5 -lidbfs.js
  # SDL's browser port calls its audio callback through dynCall (a name
  # with a "$", which no shell is to see: it goes in a response file) and
  # resumes the audio context with a function of pre.js.
  @${CMAKE_BINARY_DIR}/dyncall.rsp -sDYNCALLS=1
  "SHELL:--pre-js ${CMAKE_SOURCE_DIR}/src/platform/web/pre.js"
  "SHELL:--pre-js ${CMAKE_SOURCE_DIR}/src/platform/web/storage.js"
  "SHELL:--preload-file ${CMAKE_SOURCE_DIR}/demo/Data/Database/data.db3@/quandelle/data.db3"
  "SHELL:--preload-file ${web_font}@${web_font_place}")
set_property(TARGET quandelle APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/web/storage.js)
# Precompressed copies beside the files, which quandelle serve --web sends
# to a browser that takes their encoding (the data file, mostly the font, a
# little less squeezed: it is large).
find_program(BROTLI brotli REQUIRED)
find_program(GZIP gzip REQUIRED)
add_custom_command(TARGET quandelle POST_BUILD
  COMMAND ${BROTLI} -f -k -q 11 quandelle.wasm quandelle.js quandelle.worker.js
  COMMAND ${BROTLI} -f -k -q 9 quandelle.data
  COMMAND ${GZIP} -f -k -9 quandelle.wasm quandelle.js quandelle.worker.js quandelle.data
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
# Copied again whenever it changes (CMake then configures again).
configure_file(${CMAKE_SOURCE_DIR}/src/platform/web/index.html ${CMAKE_BINARY_DIR}/index.html COPYONLY)
# The tour that `make run` plays, for index.html?script=tour.scn.
configure_file(${CMAKE_SOURCE_DIR}/demo/tour.scn ${CMAKE_BINARY_DIR}/tour.scn COPYONLY)
