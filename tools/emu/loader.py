"""What the loaders share: the refusal, and loading a file of the build machine."""

from typing import Generic, Protocol, TypeVar


class LoadError(Exception):
    """An image cannot be loaded, as the platform's loader would refuse it."""


class Named(Protocol):
    """A loaded image: what load_data returns, known by the name it was loaded under."""

    name: str


ImageT = TypeVar("ImageT", bound=Named)


class Loader(Generic[ImageT]):
    """A loader of images into one address space; an image loaded twice
    under one name is one."""

    def __init__(self) -> None:
        self.images: list[ImageT] = []          # what load_data returned, each with its name

    def load(self, path: str) -> ImageT:
        """Loads the image at path (a file of the build machine), unless
        already loaded; returns it. Raises LoadError as the platform's
        loader would refuse it."""
        for i in self.images:
            if i.name == path:
                return i
        try:
            with open(path, "rb") as f:
                data = f.read()
        except OSError as e:
            raise LoadError("%s: %s" % (path, e.strerror))
        return self.load_data(path, data)

    def load_data(self, name: str, data: bytes) -> ImageT:
        """Loads the file bytes data under name, as load does a file."""
        raise NotImplementedError
