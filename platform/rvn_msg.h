/* librvn_msg: messages to the device's system manager.
 *
 * Stand-in (platform/rvn_msg.cpp): the channel to the manager is a message log, one line
 * per message appended to the file named by RVN_MSG_LOG (default
 * "/var/log/rvn_msg.log"). rvnMsg_init opens it (and the flash folder of the image
 * library, rvn_boardctl.h) once, so both stay reachable after the caller changes its
 * root directory. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* The handle of one component's channel; passed on unchanged to the image calls. */
typedef int rvnMsgHandle;

/* 0 with *handle filled, or -1 when the message log cannot be opened (the handle is
 * still usable: messages are then dropped). */
int rvnMsg_init(int component, rvnMsgHandle* handle);

#ifdef __cplusplus
}
#endif
