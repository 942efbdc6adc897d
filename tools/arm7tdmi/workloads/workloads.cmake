# The workload programs: built for the core in ARM and in Thumb-interworking
# form, and natively to compare against.
set(ARM7TDMI_WORKLOAD_ADDRESS 0x8000)
set(workload_sources ${CMAKE_CURRENT_LIST_DIR}/start.c ${CMAKE_CURRENT_LIST_DIR}/workloads.c)
set(workload_flags -mthumb-interwork -fno-tree-loop-distribute-patterns -I${CMAKE_CURRENT_LIST_DIR})
add_arm_fixture(workloads_arm SOURCES ${workload_sources} ADDRESS ${ARM7TDMI_WORKLOAD_ADDRESS}
                FLAGS ${workload_flags})
add_arm_fixture(workloads_thumb SOURCES ${workload_sources} ADDRESS ${ARM7TDMI_WORKLOAD_ADDRESS} THUMB
                FLAGS ${workload_flags})

add_library(arm7tdmi_workloads_native STATIC ${CMAKE_CURRENT_LIST_DIR}/workloads.c)
target_include_directories(arm7tdmi_workloads_native PUBLIC ${CMAKE_CURRENT_LIST_DIR})
