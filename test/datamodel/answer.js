({ answer: 42, name: "from file" })
