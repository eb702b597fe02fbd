// FFmpeg's log through the router with a recording sink: levels, prefixes,
// lines printed in pieces, threads, masking of RTMP secrets, restoring.

#include "fflog/FfLog.h"

extern "C" {
#include <libavutil/log.h>
#include <libavutil/version.h>
}

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Line {
  int level;
  std::string text;
  bool operator==(const Line&) const = default;
};

// Collects what the router hands on; lines come from several threads.
class RecordingSink {
 public:
  static void Write(int level, const char* line, void* context) {
    auto* self = static_cast<RecordingSink*>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.push_back({level, line});
  }
  std::vector<Line> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;  // guards lines_
  std::vector<Line> lines_;
};

// A logging context as FFmpeg's own objects are: a pointer to an AVClass
// first.
struct FakeMuxer {
  const AVClass* av_class;
};

AVClass MuxerClass() {
  AVClass c{};
  c.class_name = "mp4";
  c.item_name = av_default_item_name;
  c.version = LIBAVUTIL_VERSION_INT;
  return c;
}

class FfLogTest : public ::testing::Test {
 protected:
  void Route(int min_level) { ASSERT_EQ(FfLogRoute(&RecordingSink::Write, &sink_, min_level), 0); }
  void TearDown() override { FfLogRestore(); }
  // The lines with the "[mp4 @ 0x...] " prefix of `muxer_` replaced by "[mp4] ".
  std::vector<Line> Lines() {
    std::vector<Line> lines = sink_.lines();
    const std::string prefix = "[mp4 @ 0x";
    for (Line& l : lines) {
      if (l.text.compare(0, prefix.size(), prefix) != 0) continue;
      size_t end = prefix.size();
      while (end < l.text.size() && std::isxdigit(static_cast<unsigned char>(l.text[end]))) ++end;
      if (l.text.compare(end, 2, "] ") == 0) l.text = "[mp4] " + l.text.substr(end + 2);
    }
    return lines;
  }

  RecordingSink sink_;
  const AVClass class_ = MuxerClass();
  FakeMuxer muxer_{&class_};
};

TEST_F(FfLogTest, ThreadsDoNotMixTheirPieces) {
  Route(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 200; ++i) {
        av_log(&muxer_, AV_LOG_INFO, "thread %d ", t);
        av_log(&muxer_, AV_LOG_INFO, "line %d\n", i);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const std::vector<Line> lines = Lines();
  ASSERT_EQ(lines.size(), 800u);
  std::vector<int> next(4, 0);  // each thread's lines arrive whole and in its order
  for (const Line& l : lines) {
    int t = -1, i = -1;
    char rest = 0;
    ASSERT_EQ(std::sscanf(l.text.c_str(), "[mp4] thread %d line %d%c", &t, &i, &rest), 2) << l.text;
    ASSERT_TRUE(t >= 0 && t < 4) << l.text;
    EXPECT_EQ(i, next[t]++) << l.text;
  }
}

TEST_F(FfLogTest, RtmpSecretsAreMasked) {
  Route(0);
  av_log(&muxer_, AV_LOG_ERROR,
         "Cannot open rtmp://ingest.example:1935/live/sk-12345?auth=abc now\n");
  av_log(&muxer_, AV_LOG_ERROR, "url 'rtmps://user:pa55@host/app/key', app only rtmp://host/app\n");
  av_log(&muxer_, AV_LOG_ERROR, "no url: rtmp is a protocol, tcp://127.0.0.1:1 refused\n");
  EXPECT_EQ(Lines(),
            (std::vector<Line>{
                {3, "[mp4] Cannot open rtmp://ingest.example:1935/live/**** now"},
                {3, "[mp4] url 'rtmps://user:****@host/app/****', app only rtmp://host/app"},
                {3, "[mp4] no url: rtmp is a protocol, tcp://127.0.0.1:1 refused"}}));
}

TEST_F(FfLogTest, RestoreStopsTheRoutingAndANullSinkIsRefused) {
  EXPECT_EQ(FfLogRoute(nullptr, nullptr, 0), -1);
  Route(0);
  av_log(&muxer_, AV_LOG_ERROR, "before\n");
  FfLogRestore();
  const int level = av_log_get_level();
  av_log_set_level(AV_LOG_QUIET);  // the default callback prints nothing here
  av_log(&muxer_, AV_LOG_ERROR, "after\n");
  av_log_set_level(level);
  EXPECT_EQ(Lines(), (std::vector<Line>{{3, "[mp4] before"}}));
}

}  // namespace
