/*
 * Defines the interface's virtual destructor out of line, with default behaviour.
 */
#include "engine/filesource/filesource.h"

namespace zov::engine::filesource {

FileSource::~FileSource() = default;

}  // namespace zov::engine::filesource
