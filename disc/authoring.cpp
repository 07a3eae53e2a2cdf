/*
 * Makes discs with external tools and checks what they made: dvdauthor builds a DVD folder from
 * generated XML, genisoimage turns it into an image, xorriso extracts files from that image,
 * vcdimager writes a VCD or SVCD as cue and bin, and the check functions compare the result with
 * what was asked. The four making steps go through run_step, which first looks for the tool on the
 * path and then runs it. While the tool runs, run_step turns the growing size of its output into a
 * 0–1 fraction for the tick callback. It fails the step on a nonzero exit or on any output line
 * carrying that tool's warning marks. Each function returns a StepResult whose ok, stopped and
 * error tell the caller how it ended.
 */
#include "authoring.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <system_error>

#include "dvd_readback.h"
#include "tool_run.h"

namespace kavrol::disc {

namespace fs = std::filesystem;

namespace {

// What each tool prints when something is not right.
const std::vector<std::string> kDvdauthorMarks = {"WARN:", "ERR:"};
const std::vector<std::string> kXorrisoMarks = {": WARNING :", ": SORRY :", ": FAILURE :", ": FATAL :", ": ABORT :", ": MISHAP :"};
// genisoimage's marks are listed in both capitalisations.
const std::vector<std::string> kGenisoimageMarks = {"Warning", "warning", "Error", "error"};
const std::vector<std::string> kVcdimagerMarks = {"WARN", "ERROR", "error:"};

// The size of a file, or the sum of the regular files under a folder; a path that does not exist
// yet gives 0, which the progress callback reads as nothing written.
std::uint64_t bytes_under(const std::string& path) {
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) return fs::file_size(path, ec);
  std::uint64_t sum = 0;
  for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) sum += it->file_size(ec);
  return sum;
}

// The message names the package to install, as given by package_of.
std::string missing_tool(const std::string& program) {
  return program + " is not installed; it comes with the Debian package " + package_of(program) +
         " (apt-get install " + package_of(program) + ")";
}

// Runs a tool whose progress shows as the bytes it has written to `watched`
// against `expected`; its warnings and errors fail the step.
StepResult run_step(const std::vector<std::string>& argv, const std::string& folder, const std::string& watched,
                    double expected, const StepTick& tick, const std::vector<std::string>& marks,
                    const std::vector<std::string>& environment = {}) {
  StepResult step;
  // The tool is looked up first, so a missing one yields an install hint instead of a bare start
  // failure.
  if (find_program(argv[0]).empty()) {
    step.error = missing_tool(argv[0]);
    return step;
  }
  // Each time run_tool calls this, `watched` is measured: 1.2 GB written of 4.0 GB expected gives
  // 0.3. The fraction is capped at 1 because output can outgrow the estimate, an expected size of
  // 0 always gives 0, and tick's answer goes back to run_tool.
  const ToolResult run = run_tool(argv, folder, [&] {
    const double done = expected > 0 ? std::min(1.0, static_cast<double>(bytes_under(watched)) / expected) : 0;
    return tick ? tick(done) : true;
  }, environment);
  if (!run.started) {
    step.error = argv[0] + " could not be started";
    return step;
  }
  if (run.stopped) {
    step.stopped = true;
    return step;
  }
  const std::string complaints = lines_with(run.output, marks);
  // A marked line fails the step even when the exit status is 0; the error then says "warned".
  if (run.status != 0 || !complaints.empty()) {
    std::string text = complaints;
    if (text.empty()) {
      // No marked line: the last lines it printed say why.
      text = run.output;
      // Keeps only the last 600 characters, prefixed with "...".
      if (text.size() > 600) text = "..." + text.substr(text.size() - 600);
    }
    step.error = argv[0] + (run.status != 0 ? " failed" : " warned") + ":\n" + text;
    return step;
  }
  step.ok = true;
  return step;
}

// Escapes what matters inside the double-quoted attributes this XML uses; apostrophes are left as
// they are.
std::string xml_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Writes each start as h:mm:ss.mmm, separated by commas: 3725.5 s gives "1:02:05.500", a start of
// exactly 0 is written "0", and an empty list gives "0", so the title still has one chapter.
std::string chapter_list(const std::vector<double>& starts) {
  std::string list;
  for (double s : starts) {
    char point[32];
    const long whole = static_cast<long>(std::floor(s));
    std::snprintf(point, sizeof point, "%ld:%02ld:%02ld.%03ld", whole / 3600, whole / 60 % 60, whole % 60,
                  std::lround((s - whole) * 1000) % 1000);
    if (!list.empty()) list += ',';
    list += s == 0 ? std::string("0") : std::string(point);
  }
  return list.empty() ? "0" : list;
}

}  // namespace

std::string package_of(const std::string& program) {
  if (program == "vcd-info" || program == "vcdimager" || program == "vcdxrip") return "vcdimager";
  return program;  // dvdauthor, xorriso
}

StepResult author_dvd_folder(const std::vector<AuthoredTitle>& titles, bool pal, const std::string& work,
                             const std::string& folder, const StepTick& tick) {
  StepResult step;
  // The XML goes into `work`, where dvdauthor also runs; the DVD itself goes to `folder`.
  const std::string xml_path = work + "/dvdauthor.xml";
  {
    std::ofstream xml(xml_path);
    xml << "<dvdauthor dest=\"" << xml_escape(folder) << "\">\n"
        << "  <vmgm>\n    <fpc>jump title 1;</fpc>\n  </vmgm>\n"
        << "  <titleset>\n    <titles>\n"
        << "      <video format=\"" << (pal ? "pal" : "ntsc") << "\"/>\n";
    // Each title gets its own program chain with its chapter points.
    for (std::size_t i = 0; i < titles.size(); ++i) {
      xml << "      <pgc>\n        <vob file=\"" << xml_escape(titles[i].stream) << "\" chapters=\""
          << chapter_list(titles[i].chapters) << "\"/>\n";
      // One title after another, to the end of the last.
      if (i + 1 < titles.size()) xml << "        <post>jump title " << i + 2 << ";</post>\n";
      else xml << "        <post>exit;</post>\n";
      xml << "      </pgc>\n";
    }
    xml << "    </titles>\n  </titleset>\n</dvdauthor>\n";
    // The test covers every write since the file was opened, including an open that failed.
    if (!xml) {
      step.error = "cannot write " + xml_path;
      return step;
    }
  }
  double expected = 0;
  // dvdauthor's progress is the size under `folder` against the total size of the title streams.
  for (const AuthoredTitle& t : titles) expected += static_cast<double>(bytes_under(t.stream));
  // The video manager has no menu, but dvdauthor still wants its format.
  step = run_step({"dvdauthor", "-x", xml_path}, work, folder, expected, tick, kDvdauthorMarks,
                  {std::string("VIDEO_FORMAT=") + (pal ? "PAL" : "NTSC")});
  if (!step.ok) return step;
  // Players and burning programs look for both folders.
  std::error_code ec;
  fs::create_directories(folder + "/AUDIO_TS", ec);
  if (ec) {
    // run_step succeeded, so ok has to be cleared again here.
    step.ok = false;
    step.error = "cannot make " + folder + "/AUDIO_TS: " + ec.message();
  }
  return step;
}

// Progress is the image's growing size against the size of the whole folder.
StepResult make_dvd_image(const std::string& folder, const std::string& volume, const std::string& image,
                          const StepTick& tick) {
  // ISO 9660 with the UDF bridge players read, VIDEO_TS first and its files
  // in order (-dvd-video); xorriso writes no UDF.
  return run_step({"genisoimage", "-dvd-video", "-V", volume, "-quiet", "-o", image, folder}, "", image,
                  static_cast<double>(bytes_under(folder)), tick, kGenisoimageMarks);
}

// Copies each named file from VIDEO_TS inside the image into `into`, one -extract pair per file;
// there is no tick, and the expected size is 0. -report_about WARNING makes xorriso print messages
// from warning level up, so the marks can catch them.
StepResult extract_ifos(const std::string& image, const std::vector<std::string>& names, const std::string& into) {
  std::error_code ec;
  fs::create_directories(into, ec);
  std::vector<std::string> argv = {"xorriso", "-report_about", "WARNING", "-osirrox", "on", "-indev", image};
  for (const std::string& name : names) {
    argv.insert(argv.end(), {"-extract", "/VIDEO_TS/" + name, into + "/" + name});
  }
  return run_step(argv, "", into, 0, nullptr, kXorrisoMarks);
}

// Compares in order: first the title count, then for each title its chapters (an empty asked list
// counts as one) and its duration within 1 s, so 600.0 s asked and 601.2 s found fails.
StepResult check_dvd(const std::string& video_ts, const std::vector<AuthoredTitle>& titles) {
  StepResult step;
  std::vector<DvdTitleFound> found;
  if (!read_dvd_titles(video_ts, found, step.error)) {
    step.error = "the DVD cannot be read back: " + step.error;
    return step;
  }
  if (found.size() != titles.size()) {
    step.error = "the DVD holds " + std::to_string(found.size()) + " titles instead of " +
                 std::to_string(titles.size());
    return step;
  }
  for (std::size_t i = 0; i < titles.size(); ++i) {
    const std::size_t chapters = titles[i].chapters.empty() ? 1 : titles[i].chapters.size();
    char line[200];
    if (static_cast<std::size_t>(found[i].chapters) != chapters) {
      std::snprintf(line, sizeof line, "title %zu of the DVD has %d chapters instead of %zu", i + 1,
                    found[i].chapters, chapters);
      step.error = line;
      return step;
    }
    if (std::fabs(found[i].seconds - titles[i].seconds) > 1.0) {
      std::snprintf(line, sizeof line, "title %zu of the DVD plays %.1f s instead of %.1f s", i + 1,
                    found[i].seconds, titles[i].seconds);
      step.error = line;
      return step;
    }
  }
  step.ok = true;
  return step;
}

StepResult author_cd(const std::vector<AuthoredTitle>& tracks, bool super, const std::string& work,
                     const std::string& cue, const std::string& bin, const StepTick& tick) {
  // "vcd2" for a VideoCD, "svcd" for a SuperVCD; the streams follow as tracks in the order given.
  std::vector<std::string> argv = {"vcdimager", "-t", super ? "svcd" : "vcd2", "-c", cue, "-b", bin};
  double expected = 0;
  for (const AuthoredTitle& t : tracks) {
    argv.push_back(t.stream);
    // Each 2324-byte payload sector of a stream takes a 2352-byte raw sector in the bin, so 232.4
    // MB of stream is expected as 235.2 MB of bin.
    expected += static_cast<double>(bytes_under(t.stream)) * 2352 / 2324;
  }
  return run_step(argv, work, bin, expected, tick, kVcdimagerMarks);
}

StepResult check_cd(const std::string& cue, const std::vector<AuthoredTitle>& tracks, bool super) {
  StepResult step;
  if (find_program("vcd-info").empty()) {
    step.error = missing_tool("vcd-info");
    return step;
  }
  // The image has to be read with exit status 0 and no marked lines before its format line is
  // looked for.
  const ToolResult run = run_tool({"vcd-info", "-c", cue, "-B", "-f", "-E"}, "", nullptr);
  if (!run.started || run.status != 0) {
    step.error = "vcd-info cannot read the image back:\n" + run.output;
    return step;
  }
  const std::string complaints = lines_with(run.output, kVcdimagerMarks);
  if (!complaints.empty()) {
    step.error = "vcd-info warned:\n" + complaints;
    return step;
  }
  // vcd-info's own words for the format that was asked.
  const std::string format = super ? "SVCD detected" : "VCD 2.0 detected";
  if (run.output.find(format) == std::string::npos) {
    step.error = "vcd-info does not find a " + std::string(super ? "SuperVCD" : "VideoCD") + ":\n" + run.output;
    return step;
  }
  // One entry point at the start of each track.
  const std::regex entry(R"(ENTRY\[\d+\]: track#\s*(\d+))");
  std::size_t entries = 0;
  // Every line matching the entry pattern counts once, and the count must equal the number of
  // tracks.
  for (std::sregex_iterator it(run.output.begin(), run.output.end(), entry), end; it != end; ++it) ++entries;
  if (entries != tracks.size()) {
    step.error = "the image has " + std::to_string(entries) + " entries instead of " +
                 std::to_string(tracks.size()) + " tracks";
    return step;
  }
  step.ok = true;
  return step;
}

}  // namespace kavrol::disc
