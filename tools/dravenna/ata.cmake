# The ATA drive with the IDE controller and its bus-master DMA engine.
add_library(dravenna_ata ata.cpp)
target_include_directories(dravenna_ata PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(dravenna_ata PUBLIC dravenna_common)

if(VELMORA_TESTS)
  add_executable(dravenna_ata_test tests/ata_test.cpp)
  target_link_libraries(dravenna_ata_test PRIVATE dravenna_ata GTest::gtest_main)
  gtest_discover_tests(dravenna_ata_test)

  # The drive as the firmware reaches it, through the machine's bus.
  add_executable(dravenna_ata_bus_test tests/ata_bus_test.cpp)
  target_link_libraries(dravenna_ata_bus_test PRIVATE dravenna_machine GTest::gtest_main)
  gtest_discover_tests(dravenna_ata_bus_test)
endif()
