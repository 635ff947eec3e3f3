# cmake -DWEB_DIR=DIR -DFILES=a,b,... -DTEMPLATE=sw.js -P web_service_worker.cmake
# Writes DIR/sw.js from TEMPLATE with the list of the player's files and the
# build's version, a hash of their contents: a build that changes any of
# them is a new service worker.
string(REPLACE "," ";" files "${FILES}")
set(hashes "")
set(quoted "")
foreach(file ${files})
  file(SHA256 ${WEB_DIR}/${file} hash)
  string(APPEND hashes ${hash})
  list(APPEND quoted "'${file}'")
endforeach()
string(SHA256 version "${hashes}")
string(SUBSTRING ${version} 0 16 WEB_VERSION)
list(JOIN quoted ", " WEB_FILES)
configure_file(${TEMPLATE} ${WEB_DIR}/sw.js @ONLY)
