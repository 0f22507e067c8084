#pragma once
// The checkpoint of an archive that a writer makes with libzip itself. Apart from
// zip_archive.h, whose users need not see libzip's names.
#include <zip.h>

namespace korvel::zip {

// files::checkpoint(point) is called once, when the close of `archive` has begun writing the
// new file, where a test may act while an archive is written (only while checkpoints are
// watched).
void checkpoint_while_written(zip_t* archive, const char* point);

}  // namespace korvel::zip
