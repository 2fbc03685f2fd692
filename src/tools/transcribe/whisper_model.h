// The speech model file shared by every project: models/ggml-<size>.bin under the data root,
// downloaded once from the model host (a setting) when a transcription first needs it.
#pragma once

#include <qcoro/qcorotask.h>

#include <string>
#include <string_view>

#include "tools/tool_context.h"
#include "tools/transcribe/transcript_format.h"

namespace reelmint {

// The settings key of the address the model files are fetched from ("<address>ggml-<size>.bin").
inline constexpr std::string_view WHISPER_MODEL_HOST_KEY = "tovel.whisper_model_host";
inline constexpr std::string_view DEFAULT_WHISPER_MODEL_HOST =
    "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/";

struct WhisperModel {
    std::string path;
    bool downloaded = false;
};

// The model's local path, downloading it when it is missing. One download runs at a time for
// all callers; the body is spooled to a unique temporary file in models/ and renamed onto the
// model only when it is complete (non-empty, and as long as Content-Length said), so no cut
// download ever stands at the model path. A caller's abort ends its wait only.
QCoro::Task<WhisperModel> ensureWhisperModel(ClientToolContextPtr ctx,
                                             std::string size = std::string(WHISPER_MODEL_SIZE));

// Best effort at project open: fetches the model when whisper-cli runs here and the store can
// write bytes. Does nothing for a context without a runner. Never fails.
void warmWhisperModel(const ClientToolContextPtr& ctx);

}  // namespace reelmint
