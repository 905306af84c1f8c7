// Opening a document through the rotation tool, without the window: the private folder
// of the rotated copies, their unique names, running the tool and choosing the path the
// view shows.
#pragma once
#include <string>
#include <vector>

// The folder of the rotated copies for `name` ("Tarnwick"): the user's private folder of
// that name (kxp::private_folder); "" when it is refused (the caller then shows the file
// itself).
std::string MakeTempFolder(const std::string &name);

// Writes 32 upper-case hexadecimal digits of 16 random bytes and a terminating zero into
// out (at least 33 bytes) and returns 1. When no random bytes can be had, or all of them
// are zero (the null identifier), returns -2 and leaves out untouched.
int MakeGuidString(char *out);

// "~<local time as yyyymmddhhmmss><ms since the process started><guid><guid>.sgn".
std::string MakeUniqueTempName();

// How long the reader waits for the rotation tool before it stops it.
constexpr int kToolTimeLimitMs = 120000;

// Runs argv[0] (a path, not looked up on PATH) with argv as its argument vector: no shell
// and no command line are involved. Standard input, output and error are /dev/null and no
// other descriptor of the reader reaches the program. With wait, blocks until it ends and
// returns its exit status; a program that cannot be started or that a signal ends gives
// -1, and so does one still running after timeLimitMs milliseconds (negative: no limit),
// which is then stopped (SIGTERM, and SIGKILL when it has not ended a few seconds later);
// so is one still running when a signal asks the reader to end. Without wait, returns 0
// once it is started (-1 when it cannot be).
int RunProcessAndWait(const std::vector<std::string> &argv, bool wait, int timeLimitMs = -1);

// Prepares a newly opened file for showing. *rotatePath holds the previous rotated copy
// (already closed by the viewer), which is deleted; a new copy path is made in the
// private folder and stored in *rotatePath ("" when the folder is refused). When file is
// not empty, the copy's lock is taken and "Turnleaf" beside the running program writes
// the copy, every page carrying its rotation explicitly, within kToolTimeLimitMs. Returns
// the path to show: the copy (mode 0600) when the tool ended with 0, else file itself
// (also when no lock can be had); a failed or stopped run leaves no copy behind. A
// signal asking the reader to end (kxp::termination_signal) stops the tool as the time
// limit does.
std::string PrepareShownFile(const std::string &file, std::string *rotatePath);
// The same with another program in the tool's place and another time limit.
std::string PrepareShownFile(const std::string &file, std::string *rotatePath, const std::string &tool,
                             int timeLimitMs);

// Deletes a rotated copy (nothing for ""); whether it existed does not matter. The
// copy's lock goes with it.
void DeleteRotatedCopy(const std::string &path);

// Every copy the tool writes for a reader has a lock file, held by that reader from
// before the tool runs until the copy is deleted: "<name>.lock" in the user's private
// folder "kx-locks" (kxp::hold_owner_lock). A copy whose lock nobody holds belongs to a
// reader that is gone.
std::string CopyLockPath(const std::string &copy);

// Removes from the folder of the copies (MakeTempFolder's) the copies of readers that are
// gone, with the tool's unfinished files for them ("." + copy name + a suffix), and the
// locks they left; a copy whose lock a running reader holds stays. Other files are left
// alone.
void RemoveAbandonedCopies(const std::string &folder);
