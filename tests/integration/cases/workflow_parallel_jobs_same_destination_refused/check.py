# The job that won wrote every row whole; nothing of the other is mixed in.
import sys
sys.exit(0 if open("out.csv").read() == open("in.csv").read() else 1)
