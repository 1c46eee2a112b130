/*
 * Asks the libcdio image reader first, where built in; any other argument becomes a FileDisc.
 */
#include "disc.h"

#include "file_disc.h"

#ifdef KADRIX_HAVE_CDIO
#include "disc_image.h"
#endif

std::unique_ptr<Disc> select_disc(const char* argument) {
#ifdef KADRIX_HAVE_CDIO
    if (std::unique_ptr<Disc> image = select_image_disc(argument)) return image;
#endif
    return std::make_unique<FileDisc>(argument);
}
