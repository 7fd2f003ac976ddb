/* librvn_boardctl: image classification, flash sizes and writing an image or a
 * configuration file to flash, as the TFTP server uses them.
 *
 * Stand-in (platform/rvn_boardctl.cpp), settings from the environment:
 *   RVN_FLASH_DIR          the flash: a folder (default "/var/flash")
 *   RVN_IMAGE_FLASH_SIZE   bytes of the image partition (default 4194304)
 *   RVN_IMAGE_TAG_SIZE     bytes of the image tag (default 256)
 *   RVN_CONFIG_FLASH_SIZE  bytes of the configuration area (default 65536)
 * The configuration test: a block is a configuration file when its 512 bytes are text,
 * with no NUL and no control character but tab, line feed and carriage return.
 * An image ends in a 4-byte big-endian CRC-32 (the polynomial of gzip) of the bytes before
 * it. rvnImg_writeImage classifies the data the same way and writes an image to
 * "image.bin" and a configuration to "config.bin" in the flash folder, each through a
 * temporary file and a rename, so the old contents stay whole until the new are. */
#pragma once

#include "platform/rvn_msg.h"

#ifdef __cplusplus
extern "C" {
#endif

#define RVN_IFNAME_SIZE 32

/* 0 and the name of the interface that holds the socket's local address, else -1. */
int rvnImg_saveIfNameFromSocket(int socket, char* ifname);
/* Non-zero when the 512 bytes at data look like a configuration file. */
int rvnImg_isConfigFileLikely(const unsigned char* data);
int rvnImg_getConfigFlashSize(void);
int rvnImg_getImageFlashSize(void);
int rvnImg_getMorvaneImageTagSize(void);
/* Tells the system manager that an image load starts, from interface ifname. */
void rvnImg_sendLoadStartingMsg(rvnMsgHandle handle, const char* ifname);
/* 0 when the data was accepted and written; non-zero for a null or empty buffer, an
 * image whose CRC-32 trailer does not match, or a failed write. */
int rvnImg_writeImage(unsigned char* buffer, int length, rvnMsgHandle handle);
/* Tells the system manager that the image load is over. */
void rvnImg_sendLoadDoneMsg(rvnMsgHandle handle);

#ifdef __cplusplus
}
#endif
