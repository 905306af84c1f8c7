// Times the reader's opening path on one document, without the window:
//   1. the rotation tool's run (PrepareShownFile) that makes the copy the view shows;
//   2. the document status query alone (QueryDocumentStatus with the copy's StampDate);
//   3. the status stamps (ApplyStatusStamp on the copy) drawn into a viewer core through
//      AddStamp, without rendering.
// The stamping cost is 3 minus 2: opening the copy with the document layer and fitting
// the texts to every page. The viewer core's own opening of the copy is timed apart and
// is not in the total.
//
//   stamp_bench FILE.pdf PORT
//
// FILE's StampDate must point at the document-control server listening on 127.0.0.1:PORT
// (tests/server/dcserver.py) and the server must give the document a stamping status
// (1 to 5). The program runs from the build's bin/ folder, beside Turnleaf, envelope.key
// and fonts/. Output: one "name value" line per figure (times in milliseconds).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Envelope.h"
#include "Globals.h"
#include "Korvex_Document.h"
#include "Korvex_Types.h"
#include "RotateOpen.h"
#include "StampQuery.h"
#include "StatusStamps.h"
#include "ViewerCore.h"
#include "kx_process.h"
#include "kx_text.h"
#include "viewer_stamp.h"

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int Fail(const std::string &what) {
  std::fprintf(stderr, "stamp_bench: %s\n", what.c_str());
  return 1;
}

// The StampDate of a document, or "" when it has none or cannot be opened.
std::string StampDateOf(const std::string &path) {
  Korvex_Document doc;
  std::u16string wide = kxp::utf8_to_utf16(path);
  if (doc.OpenDocument(wide.c_str(), "") != KORVEX_OK) return "";
  std::string text;
  if (ReadStampDate(doc, &text) != kStampDatePresent) text.clear();
  doc.CloseDocument();
  return text;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: stamp_bench FILE.pdf PORT\n");
    return 2;
  }
  const std::string file = argv[1];
  const int port = std::atoi(argv[2]);
  if (port <= 0 || port > 65535) return Fail("bad port " + std::string(argv[2]));

  const std::string binDir = kxp::program_dir();
  if (!EnvelopeLoadKey(binDir + "/envelope.key")) return Fail("no envelope key in " + binDir);
  // The document's own servers are asked (no hub replacement, no login).
  g_bInternalNetwork = 1;

  // 1. The rotation tool's run.
  std::string rotatePath;
  Clock::time_point t0 = Clock::now();
  const std::string shown = PrepareShownFile(file, &rotatePath);
  const double toolMs = MsSince(t0);
  if (shown == file || shown.empty()) {
    DeleteRotatedCopy(rotatePath);
    return Fail("the rotation tool did not make a copy of " + file);
  }

  // The copy's StampDate must name the server on PORT.
  const std::string stamp = StampDateOf(shown);
  if (stamp.empty()) {
    DeleteRotatedCopy(rotatePath);
    return Fail("no StampDate in " + file);
  }

  // 2. The status query alone. A first, untimed query checks the server and warms the
  // HTTP client up as the one inside ApplyStatusStamp finds it.
  StampInfo info;
  std::string date;
  Clock::time_point tq0 = Clock::now();
  const int firstStatus = QueryDocumentStatus(&info, stamp, &date);
  const double firstQueryMs = MsSince(tq0);
  if (info.port1 != port) {
    DeleteRotatedCopy(rotatePath);
    return Fail("the StampDate names port " + std::to_string(info.port1) + ", not " + std::to_string(port));
  }
  if (firstStatus < 1 || firstStatus > 5) {
    DeleteRotatedCopy(rotatePath);
    return Fail("the server gave status " + std::to_string(firstStatus) + " (a stamping status 1..5 is needed)");
  }
  StampInfo info2;
  std::string date2;
  Clock::time_point t1 = Clock::now();
  const int queryStatus = QueryDocumentStatus(&info2, stamp, &date2);
  const double queryMs = MsSince(t1);

  // The viewer shows the copy before the stamps are asked for (timed apart).
  viewer::ViewerCore core;
  std::string error;
  Clock::time_point tv = Clock::now();
  if (!core.Open(shown, "", &error)) {
    DeleteRotatedCopy(rotatePath);
    return Fail("the viewer could not open the copy: " + error);
  }
  const double viewerOpenMs = MsSince(tv);
  const int pages = core.PageCount();

  // 3. The status stamps into the viewer core.
  int stamps = 0, refused = 0;
  int status = -1;
  std::string description;
  Clock::time_point t2 = Clock::now();
  const int result = ApplyStatusStamp(
      shown, pages,
      [&](const StampText &t) {
        if (core.AddStamp(kxt::viewerStamp(t))) {
          stamps++;
        } else {
          refused++;
        }
      },
      &status, &description);
  const double applyMs = MsSince(t2);

  core.Close();
  DeleteRotatedCopy(rotatePath);
  if (result != kStampDone) return Fail("ApplyStatusStamp gave " + std::to_string(result));
  if (status != queryStatus) {
    return Fail("the stamps got status " + std::to_string(status) + ", the query " + std::to_string(queryStatus));
  }

  const double stampingMs = applyMs - queryMs;
  std::printf("file %s\n", file.c_str());
  std::printf("pages %d\n", pages);
  std::printf("status %d (%s) date %s\n", status, description.c_str(), date2.c_str());
  std::printf("stamps %d refused %d\n", stamps, refused);
  std::printf("tool_ms %.3f\n", toolMs);
  std::printf("query_first_ms %.3f\n", firstQueryMs);
  std::printf("query_ms %.3f\n", queryMs);
  std::printf("viewer_open_ms %.3f\n", viewerOpenMs);
  std::printf("apply_ms %.3f\n", applyMs);
  std::printf("stamping_ms %.3f\n", stampingMs);
  std::printf("total_ms %.3f\n", toolMs + queryMs + stampingMs);
  std::printf("stamping_ms_per_page %.4f\n", pages > 0 ? stampingMs / pages : 0.0);
  return 0;
}
