/* block comment */
# hash comment
name = "types"
count = -12
hex = 0x1F
ratio = 1.5e3
on = true
list = [1, "two", { three = 3 }, [4],]
text = "esc \t \" \u00e9 ${var.x}"
doc = <<EOF
plain
EOF
indented = <<-EOT
    a
      b
    EOT
service "web" "primary" {
  port = 80
  tls { enabled = false }
}
obj = { a = 1, b = "2" }
