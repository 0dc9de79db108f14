// Starting child programs (the self-update's "dpkg", "xdg-open" and "sh";
// REAPER's installer script; the privileged copy through "pkexec") without a
// shell in between: an argument vector, standard input on the null device
// unless asked otherwise, the environment cleaned for children, and no
// descriptor of ours above 2. The program name is looked up on the PATH the
// child will see.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lvkw_core::util::child {

enum class Output { Inherit, Null };
enum class Input { Null, Inherit };

struct Command {
  std::string program;  // a name looked up on PATH, or a path with a "/"
  std::vector<std::string> args{};
  Output output = Output::Inherit;  // standard output and error
  // Ours only for a program that lives on without us (REAPER); a child we
  // wait for must not read what the user types at our terminal.
  Input input = Input::Null;
  // The child's working folder; none keeps ours. A relative program path
  // still names the program as seen from our working folder.
  std::optional<std::filesystem::path> working_dir{};
};

// The environment a child gets: ours, cleaned of an AppImage's settings.
std::vector<std::string> child_env();

// Where `program` is found on the PATH of `env` ("NAME=value" texts); a name
// with a "/" is taken as it is.
std::optional<std::filesystem::path> find_program(std::string_view program, const std::vector<std::string>& env);

// Starts the command as our child; the errno value when it cannot start.
std::expected<pid_t, int> spawn(const Command& command);

// Starts the command so that it is not our child (a double fork: the middle
// process exits at once and is reaped here). Returns once the program has
// been executed, or the errno value of the failure.
std::expected<void, int> spawn_detached(const Command& command);

// Whether no process has the id written in decimal as `digits`. Texts that
// are no process id (empty, not all digits, 0, past INT_MAX) answer false:
// kill() would take 0 and what overflows to negative as process groups.
bool process_gone(std::string_view digits);

// Removes the entries of `dir` that `owner` names a process for (the decimal
// id within the name; an empty view for names that are not such files) when
// that process is gone: what a killed process of ours left behind. A link is
// removed, never followed; a folder only with `folders`, with everything in
// it (links inside removed, not followed).
void remove_left_by_gone(const std::filesystem::path& dir,
                         const std::function<std::string_view(std::string_view name)>& owner,
                         bool folders = false);

// Waits for the child `pid` on a thread of its own, so that it leaves no zombie.
void reap_in_background(pid_t pid);

// Waits for `pid` to end; its wait status, or the errno value.
std::expected<int, int> wait_for(pid_t pid);

// Asks, without blocking, whether `pid` has ended: its wait status (the
// child is reaped), none while it still runs, or the errno value.
std::expected<std::optional<int>, int> try_wait(pid_t pid);

// The text of a wait status: "exit status: N" or "signal: N".
std::string status_text(int status);

}  // namespace lvkw_core::util::child
