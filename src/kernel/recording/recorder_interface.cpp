/*
 * Forwards the live pipeline's frames and alarm start and stop requests to the application's
 * recorders; each call does nothing when there are no application globals.
 */
#include "kernel/recording/recorder_interface.h"

#include "kernel/app_globals.h"
#include "kernel/handles.h"
#include "kernel/recording/recorders.h"

void OnFrameComposed(const uint8_t* jpeg, uint32_t length, const RTPH_Struct& header, uint16_t width,
                     uint16_t height, plat::Waitable* threadStop)
{
    AppGlobals* a = g_lpApp;
    if (!a) return;
    // The end-of-image event ends the hand-off's wait for a busy recorder's slot.
    auto end = Grab(a->h_EndofGetJpegImageEvent);
    RecordFrameHandOff(*a, jpeg, length, header.dwTimeStamp, header.bNoPicture ? 1 : 0, end.get(), width, height,
                       threadStop);
}

void OnFrameComposed(const uint8_t* jpeg, uint32_t length, const RTPH_Struct& header)
{
    if (AppGlobals* a = g_lpApp) OnFrameComposed(jpeg, length, header, a->w_ImageWidth, a->w_ImageHeight);
}

void StartAlarmRecording()
{
    AppGlobals* a = g_lpApp;
    // A running alarm recording is kept, so repeated event headers start nothing new.
    if (!a || a->C_AlarmRecord.IsRecordActive()) return;
    a->C_AlarmRecord.StartRecord(a->m_Setting.m_strRecordPath, 0);
}

void StopAlarmRecording()
{
    if (AppGlobals* a = g_lpApp) a->C_AlarmRecord.StopRecord();
}
