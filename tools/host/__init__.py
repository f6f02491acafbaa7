"""The host stand-in's Python side: what tools/lerpwork-host and
tools/compare-views run, and what the build and the tests read Mach-O and the
project's lists with. Commands in tools/ import it as the package `host`;
tests and the macOS link step get tools/ on their module path from the build."""
