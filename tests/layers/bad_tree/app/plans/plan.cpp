#include "app/commands/plan_commands.hpp"
