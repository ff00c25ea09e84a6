// The bus-level dispatch: bus events (OPEN, CLOSE, LISTEN or TALK with a secondary
// address, UNLISTEN, UNTALK, a byte sent, a byte asked for) become calls of the addressed
// slot's operations, with the OPEN name collected on the way. The Kernal serial traps and
// the bus client use it. A device byte's low four bits select the slot, a secondary byte's
// low four bits the channel; calls with a status callback call it once with the bus status.
#pragma once

#include <cstdint>

typedef void (*fsdrive_status_func_t)(int status);

// How many bytes of an OPEN name are kept.
#define FSDRIVE_NAME_MAX 255

void fsdrive_init(void);
void fsdrive_open_channel(unsigned int device, uint8_t secondary);
void fsdrive_close_channel(unsigned int device, uint8_t secondary, fsdrive_status_func_t status);
void fsdrive_listen_secondary(unsigned int device, uint8_t secondary, fsdrive_status_func_t status);
void fsdrive_talk_secondary(unsigned int device, uint8_t secondary, fsdrive_status_func_t status);
void fsdrive_unlisten(unsigned int device, uint8_t secondary, fsdrive_status_func_t status);
void fsdrive_untalk(unsigned int device, uint8_t secondary, fsdrive_status_func_t status);
void fsdrive_send_byte(unsigned int device, uint8_t secondary, uint8_t data, fsdrive_status_func_t status);
uint8_t fsdrive_receive_byte(unsigned int device, uint8_t secondary, fsdrive_status_func_t status);
// Every channel of every slot in use that is not closed is closed.
void fsdrive_close_all(void);
// The attention step for a secondary byte: its bus status.
int fsdrive_attention(unsigned int device, uint8_t secondary);

