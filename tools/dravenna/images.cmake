# Firmware images: the zip reader and inflate, the image directories, the
# drive-image builder and the checks of the user's files.

set(IMAGES_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(dravenna_images
  ${IMAGES_DIR}/crc32.cpp
  ${IMAGES_DIR}/directory.cpp
  ${IMAGES_DIR}/file_io.cpp
  ${IMAGES_DIR}/inflate.cpp
  ${IMAGES_DIR}/inspect.cpp
  ${IMAGES_DIR}/ipsw.cpp
  ${IMAGES_DIR}/zip.cpp)
target_include_directories(dravenna_images PUBLIC ${IMAGES_DIR})
target_link_libraries(dravenna_images PUBLIC dravenna_text fmt::fmt)
