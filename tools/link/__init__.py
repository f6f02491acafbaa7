"""The link steps' shared parts: whose is a symbol no object defines
(names) and the Linux link's check of what a plug-in imports
(check_imports, run as python3 -m link.check_imports). Read by the link
steps of build/; beside the host tool, which it does not import."""
