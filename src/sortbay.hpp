#pragma once

// The whole core API: records and their files, the engine, and the platform layer.
#include "platform/env.hpp"
#include "platform/fs.hpp"
#include "platform/text.hpp"
#include "sorting/app.hpp"
#include "sorting/display.hpp"
#include "sorting/helpers.hpp"
#include "sorting/scan.hpp"
#include "store/records.hpp"
#include "platform/move.hpp"
#include "platform/trash.hpp"
#include "platform/file_io.hpp"
#include "store/data_dir.hpp"
#include "store/run_log_file.hpp"
#include "sorting/move_file.hpp"
#include "sorting/run.hpp"
#include "sorting/undo.hpp"
