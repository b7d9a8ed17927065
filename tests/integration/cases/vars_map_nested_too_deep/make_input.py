# A map value nested 50,000 levels deep: once as a CSV field, once in a file
# for updatevar.
deep = '{"a":' + "[" * 50_000 + "]" * 50_000 + "}"
with open("in.csv", "w") as f:
    f.write(deep + "\n")
