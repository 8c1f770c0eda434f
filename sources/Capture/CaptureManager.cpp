/*
 * Hands sound to the active receiver in pieces that an int can count, finishes a video capture's
 * file and passes its path to the installed upload.
 */
#include "Capture/CaptureManager.h"
#include "Capture/KeyFrameCaptureReceiver.h"

void CaptureManager::PushAudioBuffer(uint8_t* data, size_t byteCount)
{
    if (!m_receiver || !data || byteCount == 0)
        return;
    // The receivers take an int count: a larger block goes in pieces of whole samples.
    constexpr size_t k_piece = size_t(1) << 30;
    while (byteCount > 0)
    {
        const size_t piece = byteCount > k_piece ? k_piece : byteCount;
        m_receiver->PushAudioBuffer(data, int(piece));
        data += piece;
        byteCount -= piece;
    }
}

bool CaptureManager::FinishVideo()
{
    // The cast of a null pointer is null as well, so without a receiver, or with one of another
    // kind, the answer is true.
    if (auto* video = dynamic_cast<KeyFrameCaptureReceiver*>(m_receiver.get()))
        return video->Finish();
    return true;
}

void CaptureManager::UploadCapture()
{
    if (!m_videoUpload || !m_receiver)
        return;
    const std::string path = m_receiver->GetFilePath();
    if (!path.empty())
        m_videoUpload(path);
}
