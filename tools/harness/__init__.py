"""Running the real program in real terminals on virtual displays: the
displays (Xvfb, a headless sway), the terminals, typing, screenshots, the
orbit's expected pixels and the comparisons of a screenshot with them.
The real-terminal tests and tools/measure-terminals both use it.
One module each for the displays, the terminals, the sessions, screenshots,
the reference orbits and the comparisons; every name is here too."""

from .common import *  # noqa: F401,F403
from .orbits import *  # noqa: F401,F403
from .screenshots import *  # noqa: F401,F403
from .displays import *  # noqa: F401,F403
from .terminals import *  # noqa: F401,F403
from .sessions import *  # noqa: F401,F403
from .comparisons import *  # noqa: F401,F403
