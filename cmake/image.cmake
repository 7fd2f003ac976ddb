# The rest of the staged root file system beside the binary and its links: the image's
# default files from image/ (README.md there says what each is), the empty mount points,
# and tftpd's launcher, the stand-in for the device's system manager.

add_executable(tftpd-launch ${CMAKE_SOURCE_DIR}/platform/sysmgr/tftpd_launch.cpp)
target_compile_options(tftpd-launch PRIVATE ${ZX_PRODUCT_FLAGS})
target_link_options(tftpd-launch PRIVATE ${ZX_LINK_FLAGS})

function(zx_install_image)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/image/etc DESTINATION . USE_SOURCE_PERMISSIONS)
  foreach(dir proc sys dev var tmp)
    install(DIRECTORY DESTINATION ${dir})
  endforeach()
  install(TARGETS tftpd-launch RUNTIME DESTINATION sbin)
endfunction()
