"""What the end-to-end tests share: the program's texts and the outputs made
of them, BMP fixtures and the loader's tables of files, the build under test,
runs, the processes they leave, stand-ins and emulated processors,
pseudo-terminals, X displays and windows and the faults of an X connection,
Wine prefixes, minimal Debian roots, the resources of a Windows executable
and the sections of a Linux one, and the base of every test with its checks.
A test file holds its own cases and imports this package alone."""

from .bitmap_cases import *  # noqa: F401,F403
from .bitmaps import *  # noqa: F401,F403
from .case import *  # noqa: F401,F403
from .elf_file import *  # noqa: F401,F403
from .pe_file import *  # noqa: F401,F403
from .processes import *  # noqa: F401,F403
from .roots import *  # noqa: F401,F403
from .runs import *  # noqa: F401,F403
from .target import *  # noqa: F401,F403
from .terminals import *  # noqa: F401,F403
from .texts import *  # noqa: F401,F403
from .wine import *  # noqa: F401,F403
from .x11 import *  # noqa: F401,F403
from .x11_faults import *  # noqa: F401,F403
