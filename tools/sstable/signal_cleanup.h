// Removing what a command has written when it is ended by a signal in a
// phase where it cannot stop at a flag it checks (a builder's Flush runs
// for as long as its merge takes).
//
//   SignalCleanup cleanup;
//   cleanup.AddCreatedFile(intermediate);      // ours, whatever happens
//   cleanup.AddHeldFile(temporary_table);      // ours while we hold it open
//   cleanup.AddNewFile(final_table);           // ours if made after Arm
//   cleanup.SetMessage("sstable: out.sst: interrupted; nothing was written\n");
//   cleanup.Arm();
//   builder->Flush();
//   cleanup.Disarm();
//
// While armed, SIGINT, SIGTERM, SIGHUP and SIGPIPE run a handler that
// removes the files, writes the message on standard error and ends the
// process as the signal would have (a shell sees 128 + the signal). The
// handler calls only async-signal-safe functions on lists made before Arm.
//
// Not thread-safe; one armed at a time. The lists must not change while it
// is armed.
#ifndef TOOLS_SSTABLE_SIGNAL_CLEANUP_H_
#define TOOLS_SSTABLE_SIGNAL_CLEANUP_H_

#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace sstable_tool {

class SignalCleanup {
 public:
  SignalCleanup();
  // Disarms.
  ~SignalCleanup();

  SignalCleanup(const SignalCleanup&) = delete;
  SignalCleanup& operator=(const SignalCleanup&) = delete;

  // A file this process created under a name no other process uses (an
  // intermediate table): removed if it exists.
  void AddCreatedFile(const std::string& path);
  // A file that is this process's only while one of its descriptors has it
  // open (a temporary table, which its writer holds locked): removed only
  // then, so that another build's temporary file at the name stays.
  void AddHeldFile(const std::string& path);
  // A file this process makes at a name where an older file may stand (a
  // final table, renamed into place): removed when the name stands for
  // another file than at Arm, so that an older file not yet replaced
  // stays.
  void AddNewFile(const std::string& path);
  // What the handler writes on standard error, as it is.
  void SetMessage(const std::string& message);

  // Installs the handlers (the signals' actions before are kept for
  // Disarm). A signal blocked by the caller meanwhile is handled once it is
  // unblocked.
  void Arm();
  // Gives the signals their actions before Arm back. Does nothing when not
  // armed.
  void Disarm();

 private:
  friend void RunSignalCleanup(int signal_number);

  std::vector<std::string> created_;
  std::vector<std::string> held_;
  struct NewFile {
    std::string path;
    // The file at |path| at Arm, if there was one.
    bool existed;
    struct stat before;
  };
  std::vector<NewFile> new_;
  std::string message_;
  // Descriptors below this are examined for AddHeldFile.
  int descriptor_limit_;
  bool armed_;
};

// Blocks SIGINT, SIGTERM, SIGHUP and SIGPIPE for its life, so that one
// signal handling can hand over to another without a moment in which the
// default action would apply; a signal that arrives meanwhile waits.
class SignalBlock {
 public:
  SignalBlock();
  // Release.
  ~SignalBlock();

  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

  // Puts the signal mask back as it was; a waiting signal is delivered
  // now. Does nothing the second time.
  void Release();

 private:
  bool released_;
  sigset_t saved_;
};

}  // namespace sstable_tool

#endif  // TOOLS_SSTABLE_SIGNAL_CLEANUP_H_
