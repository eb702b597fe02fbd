#include "fflog/FfLog.h"

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

// A line that never ends (a message printed in pieces without a newline) is
// handed on once it grows this long.
constexpr size_t kMaxPending = 4096;

struct Target {
  FfLogSink sink = nullptr;
  void* context = nullptr;
  int min_level = 0;
};

// Guards g_target and g_installed; taken by FfLogRoute, FfLogRestore and,
// briefly, by every logging thread to copy the target.
std::mutex g_mutex;
Target g_target;
bool g_installed = false;

Target CurrentTarget() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_target;
}

// The engine log's level for an FFmpeg level, or -1 to drop the message.
// FFmpeg's verbose, debug and trace detail is dropped: it is voluminous and
// prints protocol internals such as the RTMP stream name.
int EngineLevel(int av_level) {
  if (av_level <= AV_LOG_QUIET) return -1;
  if (av_level <= AV_LOG_ERROR) return 3;
  if (av_level <= AV_LOG_WARNING) return 2;
  if (av_level <= AV_LOG_INFO) return 1;
  return -1;
}

bool UrlEnd(char c) {
  return c == '\0' || c == ' ' || c == '\t' || c == '"' || c == '\'' || c == ',';
}

// Masks the secrets of every RTMP URL in `line`: a password in the user
// part, and everything after the application (the stream name, which is the
// stream key, and any query): "rtmp://u:****@host/app/****".
void MaskRtmpUrls(std::string& line) {
  size_t from = 0;
  for (;;) {
    const size_t scheme = line.find("rtmp", from);
    if (scheme == std::string::npos) return;
    size_t p = scheme + 4;
    while (p < line.size() && std::isalpha(static_cast<unsigned char>(line[p]))) ++p;
    if (line.compare(p, 3, "://") != 0) {
      from = p;
      continue;
    }
    const size_t authority = p + 3;
    size_t end = authority;
    while (end < line.size() && !UrlEnd(line[end])) ++end;
    std::string url = line.substr(authority, end - authority);
    const size_t host_end = std::min(url.find('/'), url.size());
    const size_t at = url.rfind('@', host_end);
    const size_t colon = at == std::string::npos ? std::string::npos : url.find(':');
    size_t app_end = url.find('/', host_end + 1);
    std::string masked;
    if (colon != std::string::npos && colon < at)
      masked = url.substr(0, colon + 1) + "****" + url.substr(at, host_end - at);
    else
      masked = url.substr(0, host_end);
    if (host_end < url.size()) {
      if (app_end == std::string::npos) app_end = url.size();
      masked += url.substr(host_end, app_end - host_end);
      if (app_end < url.size()) masked += "/****";
    }
    line.replace(authority, end - authority, masked);
    from = authority + masked.size();
  }
}

// Hands every complete line of `pending` to the target and keeps the rest.
void EmitLines(const Target& target, int level, std::string& pending, bool force) {
  size_t begin = 0;
  for (;;) {
    const size_t end = pending.find('\n', begin);
    if (end == std::string::npos) break;
    size_t stop = end;
    if (stop > begin && pending[stop - 1] == '\r') --stop;
    if (stop > begin) {
      std::string line = pending.substr(begin, stop - begin);
      MaskRtmpUrls(line);
      target.sink(level, line.c_str(), target.context);
    }
    begin = end + 1;
  }
  pending.erase(0, begin);
  if (force && !pending.empty()) {
    MaskRtmpUrls(pending);
    target.sink(level, pending.c_str(), target.context);
    pending.clear();
  }
}

void Route(void* avcl, int av_level, const char* format, va_list args) {
  const int level = EngineLevel(av_level);
  if (level < 0 || format == nullptr) return;
  const Target target = CurrentTarget();
  if (target.sink == nullptr || level < target.min_level) return;

  // FFmpeg may print one line in several calls; each thread assembles its
  // own. The prefix ("[mp4 @ 0x..] ") goes in front of each new line.
  thread_local std::string pending;
  thread_local int print_prefix = 1;
  char piece[1024];
  const int prefix_before = print_prefix;
  va_list copy;
  va_copy(copy, args);
  const int needed =
      av_log_format_line2(avcl, av_level, format, copy, piece, sizeof(piece), &print_prefix);
  va_end(copy);
  if (needed < 0) return;
  if (static_cast<size_t>(needed) < sizeof(piece)) {
    pending.append(piece, static_cast<size_t>(needed));
  } else {
    std::string large(static_cast<size_t>(needed) + 1, '\0');
    int prefix_again = prefix_before;
    va_copy(copy, args);
    av_log_format_line2(avcl, av_level, format, copy, large.data(), static_cast<int>(large.size()),
                        &prefix_again);
    va_end(copy);
    large.resize(static_cast<size_t>(needed));
    pending += large;
  }
  EmitLines(target, level, pending, pending.size() >= kMaxPending);
}

}  // namespace

FFLOG_API int FfLogRoute(FfLogSink sink, void* context, int min_level) {
  if (sink == nullptr) return -1;
  std::lock_guard<std::mutex> lock(g_mutex);
  g_target = Target{sink, context, min_level};
  av_log_set_callback(&Route);
  g_installed = true;
  return 0;
}

FFLOG_API void FfLogRestore(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_installed) return;
  av_log_set_callback(&av_log_default_callback);
  g_target = Target{};
  g_installed = false;
}
