"""The command lines of the tools: the one layer that prints and exits.
"""
