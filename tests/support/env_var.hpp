// Sets or unsets one environment variable for the life of the object and
// puts the old value back afterwards.
//
//   lvkw_test::EnvVar appdir("APPDIR", "/tmp/.mount_x");
//   lvkw_test::EnvVar no_proxy("https_proxy", std::nullopt);
//
// Set it while no other thread of the test reads the environment.
#pragma once

#include <optional>
#include <string>

namespace lvkw_test {

class EnvVar {
 public:
  EnvVar(const char* name, const std::optional<std::string>& value);
  ~EnvVar();
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace lvkw_test
