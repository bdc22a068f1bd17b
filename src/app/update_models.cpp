#include "app/arms.h"
#include "app/not_built.h"

namespace app::arms {

Task on(App&, m::ModelSelected) { return not_built("ModelSelected"); }
Task on(App&, m::DownloadModelClicked) { return not_built("DownloadModelClicked"); }
Task on(App&, m::DownloadProgressed) { return not_built("DownloadProgressed"); }
Task on(App&, m::DownloadFinished) { return not_built("DownloadFinished"); }
Task on(App&, m::PauseDownloadClicked) { return not_built("PauseDownloadClicked"); }
Task on(App&, m::ResumeDownloadClicked) { return not_built("ResumeDownloadClicked"); }
Task on(App&, m::CancelDownloadClicked) { return not_built("CancelDownloadClicked"); }
Task on(App&, m::RemoveModelClicked) { return not_built("RemoveModelClicked"); }
Task on(App&, m::ModelRemoved) { return not_built("ModelRemoved"); }

}  // namespace app::arms
