// Entry of the standalone copy that the opener plugin injects into pages.
import { installOpenerClicks } from './opener-clicks';

installOpenerClicks();
